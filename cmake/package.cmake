# What `cmake --install` puts on a system, and the Debian package CPack makes
# of it (scripts/package): the four programs with their manual pages, the
# documents, the copyright file and the package's changelog. Tests, their
# helpers and fixtures have no install rule and stay out.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/man_pages.cmake)

set(KAVLIN_PACKAGE_NAME kavlin-capture-helpers)
set(KAVLIN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${KAVLIN_PACKAGE_NAME})
# The licence's text is Debian's /usr/share/common-licenses/GPL-2, which the
# copyright file points to; a second copy in the package is what lintian
# calls an extra licence file.
install(FILES README.md packaging/copyright DESTINATION ${KAVLIN_DOC_DIR})
install(FILES docs/protocol.md docs/desktops.md docs/architecture.md docs/testing.md DESTINATION ${KAVLIN_DOC_DIR}/docs)

# A package links the libraries of the release it was built on (FFmpeg 5.1 on
# Debian 12, 7.1 on 13): the release is part of its version.
file(STRINGS /etc/os-release KAVLIN_OS_RELEASE REGEX "^VERSION_(ID|CODENAME)=")
string(REGEX REPLACE ".*VERSION_ID=\"?([0-9]+).*" "\\1" KAVLIN_OS_VERSION "${KAVLIN_OS_RELEASE}")
string(REGEX REPLACE ".*VERSION_CODENAME=([a-z]+).*" "\\1" KAVLIN_OS_CODENAME "${KAVLIN_OS_RELEASE}")
set(KAVLIN_PACKAGE_RELEASE "1+deb${KAVLIN_OS_VERSION}")
set(KAVLIN_PACKAGE_VERSION "${PROJECT_VERSION}-${KAVLIN_PACKAGE_RELEASE}")

# The package's changelog, compressed as Debian keeps it.
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog.Debian @ONLY)
set(KAVLIN_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(
  OUTPUT ${KAVLIN_CHANGELOG}
  COMMAND sh -c "set -e; '${KAVLIN_GZIP}' -9n <'${CMAKE_BINARY_DIR}/packaging/changelog.Debian' >'${KAVLIN_CHANGELOG}'"
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.Debian
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${KAVLIN_CHANGELOG})
install(FILES ${KAVLIN_CHANGELOG} DESTINATION ${KAVLIN_DOC_DIR})
# The KWin effect's package carries the same copyright and changelog.
install(FILES packaging/copyright ${KAVLIN_CHANGELOG} DESTINATION ${KAVLIN_DOC_DIR}-kwin COMPONENT kwin)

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
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KAVLIN_PACKAGE_RELEASE})
# The control files get the permissions Debian's tools give them (0644), not
# those of the build tree.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Two packages: the helpers, and the KWin effect that tells them the presses
# on KDE Plasma, which depends on KWin's libraries and on the helpers.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL helpers kwin)
set(CPACK_DEBIAN_HELPERS_PACKAGE_NAME ${KAVLIN_PACKAGE_NAME})
set(CPACK_DEBIAN_HELPERS_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_KWIN_PACKAGE_NAME ${KAVLIN_PACKAGE_NAME}-kwin)
set(CPACK_DEBIAN_KWIN_PACKAGE_DEPENDS "${KAVLIN_PACKAGE_NAME} (= ${KAVLIN_PACKAGE_VERSION})")
set(CPACK_DEBIAN_KWIN_PACKAGE_SECTION kde)
# Its summary line is the project's (CPack takes one for every package).
set(CPACK_DEBIAN_KWIN_DESCRIPTION "The KWin effect that tells the Kavlin capture helpers every mouse press
on KDE Plasma's Wayland session, so that the recorder records clicks over
every window. It is off until the user turns it on.")
include(CPack)
