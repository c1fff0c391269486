# Sourced by the packaging tests: the cylindrix-web package of a build.
#
# web_package BUILD_DIR OUT_DIR sets WEB_DEB, the path of
# cylindrix-web_<version>_all.deb, and WEB_FILES, the folder packaged.
# When the build was configured with CYLINDRIX_WEB_DIR (a built browser
# edition), CPack has made it in OUT_DIR already; otherwise it is made here
# from a small stand-in of that folder (a page, a content-named script and
# program, the program's gzip beside it), which exercises the same package
# and the same serving.

web_standin() {
  local dir="$1"
  mkdir -p "$dir"
  printf '<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8"><title>Cylindrix</title>%s</head><body></body></html>\n' \
    '<script src="cylindrix.0123abcd.js"></script>' >"$dir/index.html"
  printf 'console.log("cylindrix");\n' >"$dir/cylindrix.0123abcd.js"
  printf '\0asm\1\0\0\0' >"$dir/cylindrix.0123abcd.wasm"
  gzip -9nkf "$dir/cylindrix.0123abcd.wasm"
}

web_package() {
  local build="$1" out="$2"
  local version maintainer
  version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
  WEB_FILES="$(sed -n 's/^CYLINDRIX_WEB_DIR:PATH=//p' "$build/CMakeCache.txt")"
  WEB_DEB="$out/cylindrix-web_${version}_all.deb"
  [ -n "$WEB_FILES" ] && return
  WEB_FILES="$out/web-standin"
  web_standin "$WEB_FILES"
  maintainer="$(sed -n 's/^CYLINDRIX_PACKAGE_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")"
  WEB_DEB="$(bash "$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")/packaging/web/make_deb.sh" \
    "$WEB_FILES" "$out" "$version" "$maintainer")"
}
