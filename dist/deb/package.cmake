# The Debian package, made by CPack (scripts/package.sh runs it): what the install rules put in
# place, plus the copyright file and changelog from this folder (see stage.cmake). Its version is
# the project's, and dpkg-shlibdeps works out its dependencies from the libraries the program
# links.

# The changelog is written by hand: its newest entry must be this version.
set(deb_changelog ${CMAKE_CURRENT_LIST_DIR}/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${deb_changelog})
file(STRINGS ${deb_changelog} deb_changelog_head LIMIT_COUNT 1)
if(NOT deb_changelog_head MATCHES "^ferrolink \\(([^)]*)\\)" OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR
        "${deb_changelog}: the newest entry is not ${PROJECT_VERSION}, the project's version: add it")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ferrolink)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Ferrolink developers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Ferrolink developers <developers@ferrolink.example.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://ferrolink.example.com/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its platform plugins (X11's xcb among them) at run time, so no linked library names
# them; without one the window cannot open. Wayland's plugin is only suggested: without it Qt
# opens the window through XWayland, and it brings Qt Quick and QML along.
set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS qt6-wayland)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "forward TCP connections from a desktop window")
set(CPACK_PACKAGE_DESCRIPTION [=[
Ferrolink is a small desktop utility that forwards TCP connections. Pick a
local interface and port to listen on, a local interface to forward from,
and a target host and port, then press Start Forwarding: every client that
connects gets its own connection to the target, and bytes flow unchanged in
both directions.

Each client is a row of the connection table, with its address and port,
the state of its connection to the target and the time it arrived. From the
table a client can be connected to the target again, its target side
disconnected, or its whole connection closed.]=])

# For stage.cmake, which CPack runs with its own copy of the CPACK_ variables.
set(CPACK_FERROLINK_DEB_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/stage.cmake)

include(CPack)
