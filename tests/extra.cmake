# Test programs beyond the subsystem folders.

# The score server: unit tests and tests against the real server process.
if(TARGET cylindrix-server)
  cylindrix_test_folder(server cylindrix_server_lib)
  add_dependencies(test_server cylindrix-server)
  target_compile_definitions(test_server PRIVATE CYLINDRIX_SERVER_BINARY="$<TARGET_FILE:cylindrix-server>")
endif()

# The real program under a virtual X server (Xvfb). Not with the sanitizers:
# their leak reports on the X and GL libraries say nothing about the game.
if(NOT CYLINDRIX_SANITIZE)
  add_test(NAME e2e_sdl COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/sdl_e2e.sh $<TARGET_FILE:cylindrix>)
  set_tests_properties(e2e_sdl PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endif()

# The leaderboard page in headless Chromium (playwright-core from npm).
if(TARGET cylindrix-server)
  add_test(NAME ServerLeaderboard.Chromium
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/server/browser/run.sh $<TARGET_FILE:cylindrix-server>
                   ${CMAKE_BINARY_DIR}/server-browser ${CYLINDRIX_SOLUTION_MULTIPLIER} ${CYLINDRIX_SOLUTION_ADDEND})
  set_tests_properties(ServerLeaderboard.Chromium PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()

# The SDL display and event pump on SDL's dummy video driver (no screen needed).
cylindrix_test_folder(sdl PkgConfig::SDL2 PkgConfig::X11)
target_sources(test_sdl PRIVATE ${CMAKE_SOURCE_DIR}/platform/sdl/sdl_platform.cpp)

# The package set-up script on machines in different states, with stand-ins
# for dpkg and apt-get (no real package is touched).
add_test(NAME InstallDeps.MachineStates
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools/install_deps_test.sh ${CMAKE_SOURCE_DIR}/tools/install-deps.sh)

# One known frame through the SDL display, for screenshots (tests/e2e).
add_executable(present_probe ${CMAKE_CURRENT_SOURCE_DIR}/e2e/present_probe.cpp
                             ${CMAKE_SOURCE_DIR}/platform/sdl/sdl_platform.cpp)
target_link_libraries(present_probe PRIVATE cylindrix_core PkgConfig::SDL2 PkgConfig::X11)

# The desktop fallback at 2x (--whole-scale) on a 1920 x 1080 screen, bare and under openbox.
if(NOT CYLINDRIX_SANITIZE)
  add_test(NAME e2e_sdl_scaled
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/sdl_scaled_e2e.sh $<TARGET_FILE:cylindrix> $<TARGET_FILE:present_probe>)
  add_test(NAME e2e_sdl_scaled_openbox
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/sdl_scaled_e2e.sh $<TARGET_FILE:cylindrix> $<TARGET_FILE:present_probe> openbox)
  set_tests_properties(e2e_sdl_scaled e2e_sdl_scaled_openbox PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
  # The picture filling screens of five sizes, bare and under openbox.
  add_test(NAME e2e_sdl_screens
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/sdl_screens_e2e.sh $<TARGET_FILE:present_probe>)
  add_test(NAME e2e_sdl_screens_openbox
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/sdl_screens_e2e.sh $<TARGET_FILE:present_probe> openbox)
  set_tests_properties(e2e_sdl_screens e2e_sdl_screens_openbox PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
  # --window fitting the usable desktop, and no window changing once shown;
  # a game pausing when its window loses the focus.
  add_test(NAME e2e_sdl_window COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/sdl_window_e2e.sh $<TARGET_FILE:cylindrix>)
  add_test(NAME e2e_sdl_focus COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/sdl_focus_e2e.sh $<TARGET_FILE:cylindrix>)
  set_tests_properties(e2e_sdl_window e2e_sdl_focus PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
  # The full-screen case: the canvas draws in the window's own memory.
  add_test(NAME e2e_present_native
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/present_native_e2e.sh $<TARGET_FILE:present_probe>)
  set_tests_properties(e2e_present_native PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endif()

# The install rules and the two Debian packages, checked without installing
# them (installing them is tests/packaging/install_test.sh, run as root by
# tools/test.sh). Not with the sanitizers: the packages are of the normal build.
if(NOT CYLINDRIX_SANITIZE AND TARGET cylindrix-server)
  add_test(NAME packaging_checks COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/packaging/check_packages.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(packaging_checks PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()

# The browser backend's arithmetic, natively; its colours against SDL's own
# conversion of the picture.
cylindrix_test_folder(web PkgConfig::SDL2)
target_sources(test_web PRIVATE ${CMAKE_SOURCE_DIR}/platform/web/web_translate.cpp)

# The browser edition served at /play/ by the real server and played in
# headless Chromium (playwright-core from npm). It needs the browser build
# (emcmake cmake -S . -B build-web && cmake --build build-web, which
# tools/test.sh runs first) and is skipped without it.
set(CYLINDRIX_WEB_PLAY_DIR ${CMAKE_SOURCE_DIR}/build-web/play CACHE PATH
    "the browser edition's files to serve, for the browser test")
add_executable(web_fixture web/browser/web_fixture.cpp)
target_link_libraries(web_fixture PRIVATE cylindrix_core PkgConfig::SDL2)
if(TARGET cylindrix-server AND NOT CYLINDRIX_SANITIZE)
  add_test(NAME Web.Chromium
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/web/browser/run.sh $<TARGET_FILE:cylindrix-server>
                   $<TARGET_FILE:web_fixture> ${CYLINDRIX_WEB_PLAY_DIR} ${CMAKE_BINARY_DIR}/web-browser
                   ${CYLINDRIX_SOLUTION_MULTIPLIER} ${CYLINDRIX_SOLUTION_ADDEND})
  set_tests_properties(Web.Chromium PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  # The same as a touch phone: keys on screen, the name by the phone's
  # keyboard, the picture's size, play without a network, one tab at a time.
  add_test(NAME Web.Phone
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/web/browser/run.sh $<TARGET_FILE:cylindrix-server>
                   $<TARGET_FILE:web_fixture> ${CYLINDRIX_WEB_PLAY_DIR} ${CMAKE_BINARY_DIR}/web-phone
                   ${CYLINDRIX_SOLUTION_MULTIPLIER} ${CYLINDRIX_SOLUTION_ADDEND} phone.mjs)
  set_tests_properties(Web.Phone PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 420)
  # A verified game from the list watched: pause, speed, its last frame.
  add_test(NAME Web.Watch
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/web/browser/run.sh $<TARGET_FILE:cylindrix-server>
                   $<TARGET_FILE:web_fixture> ${CYLINDRIX_WEB_PLAY_DIR} ${CMAKE_BINARY_DIR}/web-watch
                   ${CYLINDRIX_SOLUTION_MULTIPLIER} ${CYLINDRIX_SOLUTION_ADDEND} watch.mjs)
  set_tests_properties(Web.Watch PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()

# The fingerprint game (tests/game/fingerprint.h) built by emscripten and run
# under node: the browser edition's build of the game plays the pinned game
# too. It builds in the browser build folder (tools/test.sh builds that
# first; the test configures it when it is missing) and is skipped only
# without emscripten or node.
set(CYLINDRIX_WEB_BUILD_DIR ${CMAKE_SOURCE_DIR}/build-web CACHE PATH
    "the browser edition's build folder, for the test that runs its fingerprint game")
if(NOT CYLINDRIX_SANITIZE)
  add_test(NAME Fingerprint.Wasm
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/web/wasm/run.sh ${CMAKE_SOURCE_DIR} ${CYLINDRIX_WEB_BUILD_DIR})
  set_tests_properties(Fingerprint.Wasm PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1200)
endif()
