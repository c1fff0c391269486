#!/usr/bin/env bash
# The two Debian packages and the install rules, checked without installing
# anything on this machine:
#   - `cmake --install` into a temporary prefix writes only below it;
#   - CPack makes cylindrix_<v>_<arch>.deb and cylindrix-server_<v>_<arch>.deb,
#     which hold exactly the files the install rules promise, with the modes,
#     conffile and dependencies on the linked libraries;
#   - the menu entry passes desktop-file-validate, the AppStream metadata
#     `appstreamcli validate --no-net`, the manual pages `man --warnings`;
#   - lintian reports no errors (what it does report is printed).
#
# usage: check_packages.sh BUILD_DIR
# Exit 77 (skipped) when a tool is missing.
set -u
build="$(realpath "$1")"
for tool in cpack dpkg-deb desktop-file-validate appstreamcli lintian man; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# --- cmake --install into a prefix of our own
prefix="$work/prefix"
for component in game server; do
  cmake --install "$build" --prefix "$prefix" --component "$component" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "cmake --install of $component failed"; }
  [ -s "$build/install_manifest_$component.txt" ] || fail "no install manifest for $component"
  while read -r path; do
    [[ "$path" == "$prefix"/* ]] || fail "$component installs $path, outside the prefix"
  done < "$build/install_manifest_$component.txt"
done
grep -qx "Exec=$prefix/games/cylindrix --data-home" "$prefix"/share/applications/*.desktop ||
  fail "the menu entry does not start $prefix/games/cylindrix --data-home"
grep -qx "ExecStart=$prefix/sbin/cylindrix-server" "$prefix/lib/systemd/system/cylindrix-server.service" ||
  fail "the unit does not start $prefix/sbin/cylindrix-server"
grep -q "ExecStart=.* $prefix/sbin/cylindrix-server\$" "$prefix/lib/systemd/system/cylindrix-server@.service" ||
  fail "the template unit does not start $prefix/sbin/cylindrix-server"
[ "$(stat -c %a "$prefix/etc/cylindrix-server.env")" = 600 ] || fail "the settings file is not mode 600"

# --- the packages
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
arch="$(dpkg --print-architecture)"
game="$work/out/cylindrix_${version}_${arch}.deb"
server="$work/out/cylindrix-server_${version}_${arch}.deb"
[ -f "$game" ] && [ -f "$server" ] || { ls "$work/out"; fail "no cylindrix_${version}_${arch}.deb and cylindrix-server_${version}_${arch}.deb"; }

# Exactly these files (directories aside), with these modes.
listing() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $1, $6}' | sort; }
expect_game="$(sort <<EOF2
-rw-r--r-- ./usr/share/applications/org.cylindrix.Cylindrix.desktop
-rw-r--r-- ./usr/share/doc/cylindrix/changelog.gz
-rw-r--r-- ./usr/share/doc/cylindrix/copyright
-rw-r--r-- ./usr/share/icons/hicolor/128x128/apps/cylindrix.png
-rw-r--r-- ./usr/share/icons/hicolor/16x16/apps/cylindrix.png
-rw-r--r-- ./usr/share/icons/hicolor/256x256/apps/cylindrix.png
-rw-r--r-- ./usr/share/icons/hicolor/32x32/apps/cylindrix.png
-rw-r--r-- ./usr/share/icons/hicolor/48x48/apps/cylindrix.png
-rw-r--r-- ./usr/share/icons/hicolor/64x64/apps/cylindrix.png
-rw-r--r-- ./usr/share/man/man6/cylindrix.6.gz
-rw-r--r-- ./usr/share/metainfo/org.cylindrix.Cylindrix.metainfo.xml
-rwxr-xr-x ./usr/games/cylindrix
EOF2
)"
expect_server="$(sort <<EOF2
-rw------- ./etc/cylindrix-server.env
-rw-r--r-- ./lib/systemd/system/cylindrix-server.service
-rw-r--r-- ./lib/systemd/system/cylindrix-server@.service
-rw-r--r-- ./usr/share/doc/cylindrix-server/README.md
-rw-r--r-- ./usr/share/doc/cylindrix-server/changelog.gz
-rw-r--r-- ./usr/share/doc/cylindrix-server/copyright
-rw-r--r-- ./usr/share/doc/cylindrix-server/cylindrix-server.conf.example
-rw-r--r-- ./usr/share/doc/cylindrix-server/examples/haproxy.cfg
-rw-r--r-- ./usr/share/lintian/overrides/cylindrix-server
-rw-r--r-- ./usr/share/man/man8/cylindrix-server.8.gz
-rwxr-xr-x ./usr/sbin/cylindrix-server
EOF2
)"
diff <(echo "$expect_game") <(listing "$game") || fail "the game package holds other files"
diff <(echo "$expect_server") <(listing "$server") || fail "the server package holds other files"
for deb in "$game" "$server"; do
  dpkg-deb -c "$deb" | awk '$2 != "root/root" {print; bad=1} END {exit bad}' || fail "files not owned by root"
done

field() { dpkg-deb -f "$1" "$2"; }
[[ "$(field "$game" Depends)" == *libsdl2-2.0-0* && "$(field "$game" Depends)" == *libvorbisfile3* ]] ||
  fail "game Depends: $(field "$game" Depends)"
[[ "$(field "$server" Depends)" == *libsqlite3-0* && "$(field "$server" Depends)" == *adduser* ]] ||
  fail "server Depends: $(field "$server" Depends)"
[ "$(dpkg-deb --ctrl-tarfile "$server" | tar -xO ./conffiles)" = /etc/cylindrix-server.env ] ||
  fail "/etc/cylindrix-server.env is not the server's conffile"

# --- the files' own validators
dpkg-deb -x "$game" "$work/game"
dpkg-deb -x "$server" "$work/server"
desktop-file-validate "$work"/game/usr/share/applications/*.desktop || fail "desktop-file-validate"
appstreamcli validate --no-net "$work"/game/usr/share/metainfo/*.xml || fail "appstreamcli validate"
for page in "$work"/game/usr/share/man/man6/cylindrix.6.gz "$work"/server/usr/share/man/man8/cylindrix-server.8.gz; do
  warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || { echo "$warnings"; fail "man warns about $(basename "$page")"; }
done
# Each admin command's entry: the command and its arguments on the tag
# line, its description below, never run into it.
rendered="$(LC_ALL=C.UTF-8 MANWIDTH=100 man -E UTF-8 -l "$work"/server/usr/share/man/man8/cylindrix-server.8.gz 2>/dev/null)"
for tag in 'list \[--name TEXT\] \[--season N\] \[--limit N\] \[--offset N\]' 'backup FILE' 'restore FILE'; do
  grep -qx " *$tag" <<<"$rendered" || fail "the manual's entry \"$tag\" is not a line of its own"
done
for n in 16 32 48 64 128 256; do
  png="$work/game/usr/share/icons/hicolor/${n}x${n}/apps/cylindrix.png"
  # PNG: width and height as 32-bit big-endian numbers at bytes 16-23.
  [ "$(head -c 24 "$png" | tail -c 8 | od -An -tx1 | tr -d ' \n')" = "$(printf '%08x%08x' "$n" "$n")" ] ||
    fail "icon $n is not $n x $n"
done

# --- lintian: no errors; whatever else it says is shown.
lintian --no-cfg --allow-root -I --show-overrides "$game" "$server" >"$work/lintian.log" 2>&1
cat "$work/lintian.log"
grep -q '^E:' "$work/lintian.log" && fail "lintian reports errors"
echo "PASS"
