# What `cmake --install` puts on a system, and the Debian package CPack makes
# of it (scripts/package): the four programs, the README and the copyright
# file. Tests, their helpers and fixtures have no install rule and stay out.
include(GNUInstallDirs)

set(KAVLIN_PACKAGE_NAME kavlin-capture-helpers)
install(FILES README.md cmake/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${KAVLIN_PACKAGE_NAME})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KAVLIN_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kavlin maintainers <maintainers@users.noreply.c-seed-be845492.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "capture helpers of the Kavlin screen recorder")
set(CPACK_PACKAGE_DESCRIPTION "Command-line helpers that the Kavlin screen-recording application starts:
kavlin-recorder records a display, a region or a window with the mouse,
kavlin-accessibility answers what is on screen, kavlin-devices lists the
microphones and kavlin-screenrec is a minimal recorder.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# The dependencies are those of the shared libraries the programs link, as
# dpkg-shlibdeps finds them on the building system.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A package links the libraries of the release it was built on (FFmpeg 5.1 on
# Debian 12, 7.1 on 13): the release is part of its version.
file(STRINGS /etc/os-release KAVLIN_OS_VERSION REGEX "^VERSION_ID=")
string(REGEX REPLACE "^VERSION_ID=\"?([0-9]+).*" "\\1" KAVLIN_OS_VERSION "${KAVLIN_OS_VERSION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE "1+deb${KAVLIN_OS_VERSION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
