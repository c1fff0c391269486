# Script mode (cmake -P), run by the browser edition's build: fills OUT with
# the files to serve. Each file but index.html and service_worker.js is
# copied under a name with the first 16 hex digits of its SHA-256
# (page.0123456789abcdef.js), after the names it refers to were filled in;
# index.html names the page's script, style, manifest and icons, and the
# service worker (whose address must stay the same) names every file it
# keeps. Every file is also written gzipped (name.gz) for servers that send
# it precompressed. Files of earlier builds are removed.
#   cmake -DBUILD=build-web -DPAGE=platform/web/page -DOUT=build-web/play -P web_play.cmake
# BUILD holds cylindrix.js, cylindrix.wasm and icons/<n>x<n>/cylindrix.png.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})

# Copies SOURCE as OUT/STEM.HASH.EXT and sets VAR to that name.
function(content_named var source stem ext)
  file(SHA256 ${source} hash)
  string(SUBSTRING ${hash} 0 16 hash)
  set(name ${stem}.${hash}.${ext})
  file(COPY_FILE ${source} ${OUT}/${name})
  set(${var} ${name} PARENT_SCOPE)
endfunction()

set(work ${BUILD}/play-work)
file(MAKE_DIRECTORY ${work})
content_named(WASM_FILE ${BUILD}/cylindrix.wasm cylindrix wasm)
content_named(GAME_SCRIPT ${BUILD}/cylindrix.js cylindrix js)
content_named(WORKLET_SCRIPT ${PAGE}/mixer_worklet.js mixer_worklet js)
content_named(STYLE_FILE ${PAGE}/page.css page css)
content_named(ICON_SMALL ${BUILD}/icons/32x32/cylindrix.png icon-32 png)
content_named(ICON_MEDIUM ${BUILD}/icons/128x128/cylindrix.png icon-128 png)
content_named(ICON_LARGE ${BUILD}/icons/256x256/cylindrix.png icon-256 png)
configure_file(${PAGE}/manifest.webmanifest ${work}/manifest.webmanifest @ONLY)
content_named(MANIFEST_FILE ${work}/manifest.webmanifest manifest webmanifest)
file(SIZE ${BUILD}/cylindrix.wasm WASM_BYTES)
configure_file(${PAGE}/page.js ${work}/page.js @ONLY)
content_named(PAGE_SCRIPT ${work}/page.js page js)
configure_file(${PAGE}/index.html ${OUT}/index.html @ONLY)
configure_file(${PAGE}/service_worker.js ${OUT}/service_worker.js @ONLY)

find_program(GZIP gzip REQUIRED)
file(GLOB served ${OUT}/*)
foreach(f ${served})
  execute_process(COMMAND ${GZIP} -9 -n -k -f ${f} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${f} failed")
  endif()
endforeach()
