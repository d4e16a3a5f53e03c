# Read by CPack before it packages: the build's SOURCE_DATE_EPOCH, whatever the
# environment cpack runs in.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_SETWAVE_SOURCE_DATE_EPOCH})
