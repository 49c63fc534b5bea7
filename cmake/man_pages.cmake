# The programs' manual pages: one scdoc text per program in docs/man, turned
# into roff and compressed as Debian installs manual pages (gzip -n, so that
# the same text gives the same file), then installed into section 1.
find_program(KAVLIN_SCDOC scdoc REQUIRED)
find_program(KAVLIN_GZIP gzip REQUIRED)

set(KAVLIN_MAN_PAGES)
foreach(program kavlin-recorder kavlin-accessibility kavlin-devices kavlin-screenrec)
  set(source ${CMAKE_SOURCE_DIR}/docs/man/${program}.1.scd)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "set -e; '${KAVLIN_SCDOC}' <'${source}' | '${KAVLIN_GZIP}' -9n >'${page}.new'; mv '${page}.new' '${page}'"
    DEPENDS ${source}
    COMMENT "Writing the manual page of ${program}"
    VERBATIM)
  list(APPEND KAVLIN_MAN_PAGES ${page})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${KAVLIN_MAN_PAGES})
install(FILES ${KAVLIN_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
