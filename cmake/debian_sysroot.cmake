# Development packages of the architecture built for that cannot be installed beside
# the machine's own (libyaml-cpp-dev is not Multi-Arch), unpacked from Debian's
# packages into a root of their own in the build tree, and searched first.
set(DEBIAN_SYSROOT ${CMAKE_BINARY_DIR}/sysroot)
set(debian_sysroot_packages libyaml-cpp-dev:${DEB_HOST_ARCH} libyaml-cpp0.7:${DEB_HOST_ARCH})
if(NOT EXISTS ${DEBIAN_SYSROOT}/unpacked)
  string(JOIN " " listed ${debian_sysroot_packages})
  message(STATUS "Unpacking ${listed} into ${DEBIAN_SYSROOT}")
  file(REMOVE_RECURSE ${DEBIAN_SYSROOT})
  set(downloads ${CMAKE_BINARY_DIR}/sysroot-packages)
  file(REMOVE_RECURSE ${downloads})
  file(MAKE_DIRECTORY ${downloads})
  execute_process(COMMAND apt-get download -q ${debian_sysroot_packages}
                  WORKING_DIRECTORY ${downloads} OUTPUT_FILE ${downloads}/download.log
                  ERROR_FILE ${downloads}/download.log COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB debs ${downloads}/*.deb)
  foreach(deb IN LISTS debs)
    execute_process(COMMAND dpkg-deb -x ${deb} ${DEBIAN_SYSROOT} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  file(WRITE ${DEBIAN_SYSROOT}/unpacked "${debian_sysroot_packages}\n")
endif()
list(PREPEND CMAKE_PREFIX_PATH ${DEBIAN_SYSROOT}/usr)
# Its libraries are for linking only: at run time, under qemu-user or on the board,
# the runtime packages installed serve. A build RPATH into the build tree would
# leave the tree's path in the programs' string table after install removes it.
set(CMAKE_SKIP_BUILD_RPATH ON)
