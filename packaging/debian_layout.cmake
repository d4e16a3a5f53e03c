# Run by CPack on the staged package: what Debian 12 asks beyond a plain install.
set(staged ${CPACK_TEMPORARY_INSTALL_DIRECTORY})

# Debian 12 keeps udev rules under /lib (udev.pc: udevdir=/lib/udev), where
# lintian checks them.
file(MAKE_DIRECTORY ${staged}/lib)
file(RENAME ${staged}/usr/lib/udev ${staged}/lib/udev)
file(REMOVE_RECURSE ${staged}/usr/lib)

file(COPY ${CPACK_SETWAVE_DEBIAN_DOCS} DESTINATION ${staged}/usr/share/doc/setwave
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
