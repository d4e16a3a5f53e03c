# cmake -DHELP2MAN=... -DPROGRAM=... [-DEMULATOR=...] -DINCLUDES=FILE[;FILE]... -DPAGE=... -P help2man_page.cmake
# Makes PAGE, PROGRAM's manual page, from its --help and --version with help2man
# and the prose in the INCLUDES. help2man dates the page by month ("December 2026"),
# which man(7) linters cannot read: the date is given as YYYY-MM-DD instead,
# from the SOURCE_DATE_EPOCH the build gives it, so that rebuilds are identical.
# A PROGRAM built for another architecture runs under EMULATOR (qemu-user):
# help2man runs PROGRAM through the shell, so the two go as one command line.
if(EMULATOR)
  string(JOIN " " PROGRAM ${EMULATOR} ${PROGRAM})
endif()
list(TRANSFORM INCLUDES PREPEND --include=)
execute_process(COMMAND ${HELP2MAN} --no-info ${INCLUDES} ${PROGRAM}
                OUTPUT_VARIABLE page COMMAND_ERROR_IS_FATAL ANY)
string(TIMESTAMP date "%Y-%m-%d" UTC)
string(REGEX REPLACE "(\n\\.TH [^\n]* \"[0-9]+\") \"[^\"]*\"" "\\1 \"${date}\"" page "${page}")
file(WRITE ${PAGE} "${page}")
