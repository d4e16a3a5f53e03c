# Run by CPack on the staged packages, one directory each, named after the
# package: what Debian 12 asks beyond a plain install.
foreach(package IN LISTS CPACK_COMPONENTS_ALL)
  set(staged ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${package})

  # Debian 12 keeps udev rules under /lib (udev.pc: udevdir=/lib/udev), where
  # lintian checks them.
  if(EXISTS ${staged}/usr/lib/udev)
    file(MAKE_DIRECTORY ${staged}/lib)
    file(RENAME ${staged}/usr/lib/udev ${staged}/lib/udev)
    file(REMOVE_RECURSE ${staged}/usr/lib)
  endif()

  # As dh_strip does: no symbols, and not the compilers' .comment notes either.
  file(GLOB programs ${staged}/usr/bin/*)
  foreach(program IN LISTS programs)
    execute_process(COMMAND ${CPACK_SETWAVE_STRIP} --remove-section=.comment
                            --remove-section=.note ${program}
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()

  file(COPY ${CPACK_SETWAVE_DEBIAN_DOCS} DESTINATION ${staged}/usr/share/doc/${package}
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set(overrides ${staged}/usr/share/lintian/overrides)
  file(MAKE_DIRECTORY ${overrides})
  # Its mode is Debian's, whatever the checkout's umask left on the source file.
  file(COPY_FILE ${CPACK_SETWAVE_LINTIAN_OVERRIDES} ${overrides}/${package})
  file(CHMOD ${overrides}/${package} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
