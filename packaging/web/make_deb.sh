#!/usr/bin/env bash
# Makes cylindrix-web_<version>_all.deb: the browser edition's files (a
# built build-web/play) in /usr/share/cylindrix-web/play, where the score
# server's WebRoot setting looks by default. The files are the same on every
# machine, so the package is architecture "all"; it is made with dpkg-deb
# because the browser edition is built by its own CMake tree (emscripten).
#
# usage: make_deb.sh PLAY_DIR OUT_DIR VERSION "MAINTAINER <address>" [HOMEPAGE]
# Prints the path of the package made.
set -euo pipefail
play="$1" out="$2" version="$3" maintainer="$4" homepage="${5:-}"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
[ -f "$play/index.html" ] || { echo "make_deb.sh: $play holds no index.html (build the browser edition first)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root="$work/root"
web="$root/usr/share/cylindrix-web/play"
doc="$root/usr/share/doc/cylindrix-web"
mkdir -p "$web" "$doc" "$root/DEBIAN" "$root/usr/share/lintian/overrides"
# Regular files only, links followed; hidden files stay out (the server
# never serves them).
(cd "$play" && find -L . -type f ! -path '*/.*' -print0) |
  while IFS= read -r -d '' file; do
    install -D -m 644 "$play/$file" "$web/$file"
  done
install -m 644 "$source_dir/packaging/copyright" "$doc/copyright"
install -m 644 "$source_dir/packaging/web/lintian-overrides" "$root/usr/share/lintian/overrides/cylindrix-web"
sed -e "s/@PACKAGE@/cylindrix-web/" -e "s/@PROJECT_VERSION@/$version/" -e "s/@MAINTAINER@/$maintainer/" \
  "$source_dir/packaging/changelog.in" | gzip -9n >"$doc/changelog.gz"
chmod 644 "$doc/changelog.gz"
find "$root" -type d -exec chmod 755 {} +

{
  echo "Package: cylindrix-web"
  echo "Version: $version"
  echo "Architecture: all"
  echo "Maintainer: $maintainer"
  echo "Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)"
  echo "Section: games"
  echo "Priority: optional"
  echo "Enhances: cylindrix-server"
  [ -n "$homepage" ] && echo "Homepage: $homepage"
  echo "Description: Cylindrix in the browser, served by the score server"
  echo " The block-clearing puzzle Cylindrix compiled to WebAssembly: the page,"
  echo " its script and its program, which cylindrix-server serves under /play/"
  echo " beside its leaderboard. Players need only a current browser; the game"
  echo " keeps its high scores in the browser and synchronises them with the"
  echo " server that served it."
} >"$root/DEBIAN/control"
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$out"
deb="$out/cylindrix-web_${version}_all.deb"
SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-1765584000}" dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
