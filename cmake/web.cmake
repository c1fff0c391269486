# The browser edition: everything above the platform and the portable
# platform code compiled to WebAssembly with emscripten, over the browser
# backend in platform/web/. Configured by
#   emcmake cmake -S . -B build-web && cmake --build build-web
# it leaves the files to serve in build-web/play/: index.html, the service
# worker and the content-named script, style, worklet, wasm, manifest and
# icon files (each also as .gz).
# The clip synthesiser and the font writer are built for this machine
# (tools/host) and run here as in the desktop build.

# emscripten's JavaScript optimizer needs the acorn module; Debian keeps it
# under /usr/share/nodejs, where no node looks by itself. Every link runs
# with NODE_PATH naming the folder that holds it.
find_path(CYLINDRIX_ACORN_DIR acorn/package.json
          PATHS /usr/share/nodejs /usr/lib/nodejs /usr/lib/node_modules /usr/local/lib/node_modules
          NO_CMAKE_FIND_ROOT_PATH  # the toolchain would search its sysroot only
          DOC "folder that holds the acorn module for emscripten's optimizer")
if(NOT CYLINDRIX_ACORN_DIR)
  message(FATAL_ERROR "acorn (for emscripten's optimizer) not found; apt-get install node-acorn")
endif()
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env "NODE_PATH=${CYLINDRIX_ACORN_DIR}")

# --- The generators, built natively ---
include(ExternalProject)
set(_host ${CMAKE_BINARY_DIR}/host)
ExternalProject_Add(host_tools
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/tools/host
  BINARY_DIR ${_host}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${_host}/make_clips ${_host}/make_font)

set(_gen ${CMAKE_BINARY_DIR}/generated)
add_custom_command(
  OUTPUT ${_gen}/built_in_clips.cpp ${_gen}/built_in_clips.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/clips
  COMMAND ${_host}/make_clips ${_gen}/built_in_clips.cpp ${_gen}/built_in_clips.h ${CMAKE_BINARY_DIR}/clips
  DEPENDS host_tools
  COMMENT "Synthesizing the nine sound clips"
  VERBATIM)
add_custom_command(
  OUTPUT ${_gen}/font_data.cpp
  COMMAND ${_host}/make_font ${_gen}/font_data.cpp
  DEPENDS host_tools
  COMMENT "Writing the built-in font"
  VERBATIM)

# --- The game, cross-compiled ---
add_compile_options(-O2 -msimd128)
# The portable platform code and the browser backend; the browser decodes
# the clips (platform/web), so libvorbisfile's decoder stays out.
file(GLOB _platform CONFIGURE_DEPENDS platform/*.cpp platform/web/*.cpp)
list(REMOVE_ITEM _platform ${CMAKE_SOURCE_DIR}/platform/ogg_decode.cpp ${CMAKE_SOURCE_DIR}/platform/web/web_main.cpp)
add_library(cylindrix_platform STATIC ${_platform} ${_gen}/font_data.cpp)
target_include_directories(cylindrix_platform PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
set_source_files_properties(platform/canvas.cpp PROPERTIES COMPILE_OPTIONS "-O3")

file(GLOB _core CONFIGURE_DEPENDS game/*.cpp present/*.cpp scores/*.cpp online/*.cpp)
add_library(cylindrix_clips STATIC ${_gen}/built_in_clips.cpp)
target_include_directories(cylindrix_clips PUBLIC ${_gen})
add_library(cylindrix_core STATIC ${_core})
target_link_libraries(cylindrix_core PUBLIC cylindrix_platform cylindrix_clips)

# Every wait returns to the browser (ASYNCIFY); the page starts main after
# the player's first click (INVOKE_RUN=0) and feeds input through the
# exported functions of web_main.cpp. No eval (the page's CSP has none), no
# file system, a fixed heap: the program needs a few megabytes for its run.
# -g0 last: the build type's -g would keep the debug sections (two thirds of
# the download).
set(CYLINDRIX_WEB_LINK_OPTIONS
    -O2 -g0 -sENVIRONMENT=web -sDYNAMIC_EXECUTION=0 -sFILESYSTEM=0
    -sINITIAL_MEMORY=33554432 -sALLOW_MEMORY_GROWTH=0)
add_executable(cylindrix_web platform/web/web_main.cpp)
target_link_libraries(cylindrix_web PRIVATE cylindrix_core)
set_target_properties(cylindrix_web PROPERTIES OUTPUT_NAME cylindrix SUFFIX .js)
target_link_options(cylindrix_web PRIVATE ${CYLINDRIX_WEB_LINK_OPTIONS}
    -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536 -sINVOKE_RUN=0
    "-sEXPORTED_FUNCTIONS=_main,_malloc,_free"
    "-sEXPORTED_RUNTIME_METHODS=callMain,HEAPU8,HEAP16,stringToUTF8")

# --- The game's icon, for the page and its manifest ---
# tools/make_icon.cpp, the desktop's icon drawn by the game's renderer, built
# for node (the emulator emscripten's toolchain names) and run here.
add_executable(make_icon_web tools/make_icon.cpp platform/headless/headless.cpp platform/headless/headless_mixer.cpp)
target_link_libraries(make_icon_web PRIVATE cylindrix_core)
set_target_properties(make_icon_web PROPERTIES OUTPUT_NAME make_icon SUFFIX .js
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
target_link_options(make_icon_web PRIVATE -O2 -g0 -sENVIRONMENT=node -sNODERAWFS=1 -sALLOW_MEMORY_GROWTH=1
                    -sWASM_ASYNC_COMPILATION=0)  # node reads the wasm itself, not by fetch
list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 _node)  # node alone: the toolchain adds flags this node refuses
set(_icons ${CMAKE_BINARY_DIR}/icons/32x32/cylindrix.png ${CMAKE_BINARY_DIR}/icons/128x128/cylindrix.png
           ${CMAKE_BINARY_DIR}/icons/256x256/cylindrix.png)
add_custom_command(
  OUTPUT ${_icons}
  COMMAND ${_node} $<TARGET_FILE:make_icon_web> ${CMAKE_BINARY_DIR}/icons
  DEPENDS make_icon_web
  COMMENT "Drawing the icon"
  VERBATIM)
add_custom_target(web_icons DEPENDS ${_icons})

# --- The files to serve ---
# Content-named copies (name.HASH.ext, from their SHA-256) can be cached for
# good; index.html names them and is the one file that changes in place.
set(_page ${CMAKE_SOURCE_DIR}/platform/web/page)
add_custom_target(play ALL
  COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DPAGE=${_page} -DOUT=${CMAKE_BINARY_DIR}/play
          -P ${CMAKE_SOURCE_DIR}/cmake/web_play.cmake
  DEPENDS cylindrix_web web_icons ${_icons} ${_page}/index.html ${_page}/page.js ${_page}/page.css
          ${_page}/mixer_worklet.js ${_page}/manifest.webmanifest ${_page}/service_worker.js
          ${CMAKE_SOURCE_DIR}/cmake/web_play.cmake
  COMMENT "Putting the files to serve in play/"
  VERBATIM)

# The draw benchmark's frame in wasm, for bench/web_bench.mjs (not served).
if(CYLINDRIX_BENCH)
  add_executable(draw_frames_web bench/web/draw_frames.cpp)
  target_link_libraries(draw_frames_web PRIVATE cylindrix_platform)
  set_target_properties(draw_frames_web PROPERTIES OUTPUT_NAME draw_frames SUFFIX .js
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_options(draw_frames_web PRIVATE ${CYLINDRIX_WEB_LINK_OPTIONS})
endif()

# The fingerprint game of tests/game/fingerprint.h for node, on the headless
# platform (not served): the normal build's test Fingerprint.Wasm runs it to
# hold this build of the game to the pinned game.
if(CYLINDRIX_TESTS)
  add_executable(fingerprint_web tests/web/wasm/fingerprint_main.cpp platform/headless/headless.cpp)
  target_link_libraries(fingerprint_web PRIVATE cylindrix_core)
  target_include_directories(fingerprint_web PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  set_target_properties(fingerprint_web PROPERTIES OUTPUT_NAME fingerprint SUFFIX .js
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # One file: node's own fetch cannot load a wasm file by its path.
  target_link_options(fingerprint_web PRIVATE -O2 -g0 -sENVIRONMENT=node -sEXIT_RUNTIME=1
                      -sALLOW_MEMORY_GROWTH=1 -sSINGLE_FILE=1)
endif()
