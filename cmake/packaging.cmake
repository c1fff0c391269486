# Installing and packaging: `cmake --install build` (GNUInstallDirs, Debian's
# games layout) and two Debian packages from CPack,
#   cmake --build build --target package
#   -> build/cylindrix_<version>_<arch>.deb, build/cylindrix-server_<version>_<arch>.deb
#      and, when CYLINDRIX_WEB_DIR names a built browser edition,
#      build/cylindrix-web_<version>_all.deb (packaging/web/make_deb.sh)
#
# Install components: "game" (the game, its menu entry, icons, AppStream
# metadata, manual page) and "server" (the score server, its systemd unit,
# settings file, manual page). Nothing is written outside the build folder at
# build time, and nothing outside the install prefix at install time, except
# that a /usr prefix puts /etc and the systemd unit where Debian keeps them.
include(GNUInstallDirs)

set(CYLINDRIX_APP_ID "org.cylindrix.Cylindrix" CACHE STRING "AppStream id of the game (reverse domain name)")
set(CYLINDRIX_HOMEPAGE "https://cylindrix.example.org/" CACHE STRING "the project's home page")
set(CYLINDRIX_SCREENSHOT_URL "https://cylindrix.example.org/screenshots/cylindrix-1.png"
    CACHE STRING "where build/packaging/screenshot.png is published, for the AppStream metadata")
set(CYLINDRIX_PACKAGE_MAINTAINER "Cylindrix team <team@cylindrix.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")
set(CYLINDRIX_DESKTOP_ID "${CYLINDRIX_APP_ID}.desktop")

set(_pkg ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_pkg})

# The icon (PNGs at six sizes, drawn by our renderer) and the screenshot (a
# game played on the headless platform).
if(NOT TARGET make_icon)  # the server draws it too
  add_executable(make_icon tools/make_icon.cpp)
  target_link_libraries(make_icon PRIVATE cylindrix_core)
endif()
add_executable(make_screenshot tools/make_screenshot.cpp)
target_link_libraries(make_screenshot PRIVATE cylindrix_core)
set(_icon_sizes 16 32 48 64 128 256)
set(_icons "")
foreach(n ${_icon_sizes})
  list(APPEND _icons ${_pkg}/icons/${n}x${n}/cylindrix.png)
endforeach()
add_custom_command(OUTPUT ${_icons}
  COMMAND make_icon ${_pkg}/icons
  DEPENDS make_icon
  COMMENT "Drawing the icon")
add_custom_command(OUTPUT ${_pkg}/screenshot.png
  COMMAND make_screenshot ${_pkg}/screenshot.png
  DEPENDS make_screenshot
  COMMENT "Playing a game for the screenshot")

# Manual pages and changelogs, compressed without time stamps.
function(cylindrix_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9n -c ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
endfunction()
cylindrix_gzip(${CMAKE_SOURCE_DIR}/packaging/cylindrix.6 ${_pkg}/cylindrix.6.gz)
cylindrix_gzip(${CMAKE_SOURCE_DIR}/server/cylindrix-server.8 ${_pkg}/cylindrix-server.8.gz)
set(MAINTAINER "${CYLINDRIX_PACKAGE_MAINTAINER}")
foreach(PACKAGE cylindrix cylindrix-server)
  configure_file(packaging/changelog.in ${_pkg}/${PACKAGE}/changelog @ONLY)
  cylindrix_gzip(${_pkg}/${PACKAGE}/changelog ${_pkg}/${PACKAGE}/changelog.gz)
endforeach()
configure_file(packaging/cylindrix.metainfo.xml.in ${_pkg}/${CYLINDRIX_APP_ID}.metainfo.xml @ONLY)
configure_file(server/cylindrix-server.env.in ${_pkg}/cylindrix-server.env @ONLY)

add_custom_target(packaging_files ALL DEPENDS
  ${_icons} ${_pkg}/screenshot.png ${_pkg}/cylindrix.6.gz ${_pkg}/cylindrix-server.8.gz
  ${_pkg}/cylindrix/changelog.gz ${_pkg}/cylindrix-server/changelog.gz)

# --- the game
# The installed game keeps one score table, in the player's data folder,
# wherever it is started from ("--dir" still chooses); the build's own
# build/cylindrix keeps its table in the folder it is started from.
add_executable(cylindrix_installed platform/sdl/main.cpp)
target_link_libraries(cylindrix_installed PRIVATE cylindrix_sdl)
target_compile_definitions(cylindrix_installed PRIVATE CYLINDRIX_SCORES_IN_DATA_HOME)
set_target_properties(cylindrix_installed PROPERTIES OUTPUT_NAME cylindrix RUNTIME_OUTPUT_DIRECTORY ${_pkg}/bin)
install(TARGETS cylindrix_installed RUNTIME DESTINATION games COMPONENT game)
foreach(n ${_icon_sizes})
  install(FILES ${_pkg}/icons/${n}x${n}/cylindrix.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${n}x${n}/apps COMPONENT game)
endforeach()
install(FILES ${_pkg}/${CYLINDRIX_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT game)
install(FILES ${_pkg}/cylindrix.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6 COMPONENT game)
install(FILES packaging/copyright ${_pkg}/cylindrix/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/cylindrix COMPONENT game)
# The menu entry names the binary by its full path, which is known only at
# install time (CPack installs under /usr whatever the configured prefix).
install(CODE "
  set(CYLINDRIX_GAME_PATH \"\${CMAKE_INSTALL_PREFIX}/games/cylindrix\")
  configure_file(\"${CMAKE_SOURCE_DIR}/packaging/cylindrix.desktop.in\" \"${_pkg}/${CYLINDRIX_DESKTOP_ID}\" @ONLY)
  file(INSTALL \"${_pkg}/${CYLINDRIX_DESKTOP_ID}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
" COMPONENT game)

# --- the score server
if(TARGET cylindrix-server)
  install(TARGETS cylindrix-server RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT server)
  install(FILES ${_pkg}/cylindrix-server.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT server)
  install(FILES packaging/copyright ${_pkg}/cylindrix-server/changelog.gz server/README.md
                server/cylindrix-server.conf.example
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/cylindrix-server COMPONENT server)
  install(FILES deploy/haproxy.cfg DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/cylindrix-server/examples COMPONENT server)
  install(FILES packaging/server/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          RENAME cylindrix-server COMPONENT server)
  # Under /usr the units (the single server, and the template for many) go to
  # /lib/systemd/system and the settings to /etc; under any other prefix they
  # stay inside it. ExecStart follows the prefix.
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(_etc /etc)
      set(_units /lib/systemd/system)
    else()
      set(_etc \"\${CMAKE_INSTALL_PREFIX}/etc\")
      set(_units \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
    endif()
    foreach(_source server/cylindrix-server.service deploy/cylindrix-server@.service)
      get_filename_component(_name \"\${_source}\" NAME)
      file(READ \"${CMAKE_SOURCE_DIR}/\${_source}\" _unit)
      string(REPLACE \" /usr/sbin/\" \" \${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}/\" _unit \"\${_unit}\")
      string(REPLACE \"ExecStart=/usr/sbin/\" \"ExecStart=\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}/\" _unit \"\${_unit}\")
      file(WRITE \"${_pkg}/\${_name}\" \"\${_unit}\")
      file(INSTALL \"${_pkg}/\${_name}\" DESTINATION \"\${_units}\")
    endforeach()
    file(INSTALL \"${_pkg}/cylindrix-server.env\" DESTINATION \"\${_etc}\"
         PERMISSIONS OWNER_READ OWNER_WRITE)
  " COMPONENT server)
endif()

# --- Debian packages
# CPack indents the lines of a description after the first itself.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cylindrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the Cylindrix team")
set(CPACK_PACKAGE_CONTACT "${CYLINDRIX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL game)
if(TARGET cylindrix-server)
  list(APPEND CPACK_COMPONENTS_ALL server)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CYLINDRIX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_GAME_PACKAGE_NAME cylindrix)
set(CPACK_DEBIAN_GAME_PACKAGE_SECTION games)
set(CPACK_COMPONENT_GAME_DESCRIPTION "block-clearing puzzle on a cylinder
Cylindrix is a single-player, mouse-driven puzzle. Twenty columns of
coloured blocks are wrapped round a cylinder; click a group of two or more
same-coloured blocks to clear it before the rising stack reaches the top.
.
The game keeps a local table of the 25 best results and can synchronise an
online table with a Cylindrix score server.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME cylindrix-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION games)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
set(CPACK_COMPONENT_SERVER_DESCRIPTION "online score list for the Cylindrix game
An HTTP/1.0 service that keeps the online high-score table of Cylindrix:
the game fetches the best 100 results, asks for a challenge and posts its
results. A leaderboard page shows the list to people. Scores are kept in
SQLite.
.
The package runs the server under a system user of its own with its
settings in /etc/cylindrix-server.env.")
file(WRITE ${_pkg}/server/conffiles "/etc/cylindrix-server.env\n")
foreach(script postinst prerm postrm)
  file(COPY packaging/server/${script} DESTINATION ${_pkg}/server)
endforeach()
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    "${_pkg}/server/conffiles;${_pkg}/server/postinst;${_pkg}/server/prerm;${_pkg}/server/postrm")

set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "cylindrix-web")

# The browser edition is built by its own CMake tree (emcmake cmake -S . -B
# build-web), so its package is made from the files that build left, after
# the other two.
set(CYLINDRIX_WEB_DIR "" CACHE PATH
    "a built browser edition (build-web/play) for the cylindrix-web package; empty: no such package")
if(CYLINDRIX_WEB_DIR)
  file(CONFIGURE OUTPUT ${_pkg}/web/make_web_package.cmake @ONLY CONTENT [[
execute_process(COMMAND bash "@CMAKE_SOURCE_DIR@/packaging/web/make_deb.sh" "@CYLINDRIX_WEB_DIR@"
                        "${CPACK_PACKAGE_DIRECTORY}" "@PROJECT_VERSION@" "@CYLINDRIX_PACKAGE_MAINTAINER@"
                        "@CYLINDRIX_HOMEPAGE@"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cylindrix-web: no package from @CYLINDRIX_WEB_DIR@")
endif()
]])
  set(CPACK_POST_BUILD_SCRIPTS ${_pkg}/web/make_web_package.cmake)
endif()

include(CPack)
