#!/usr/bin/env bash
# tools/install-deps.sh on machines in different states. dpkg, dpkg-query,
# apt-get and id are stand-ins on PATH that keep the package state in a
# temporary folder and log every call, so no real package is touched. Their
# one rule from the real tools: apt-get install refuses while dpkg's journal
# (DPKG_ADMINDIR/updates) holds unfinished work, as on a half-configured machine.
#
# usage: install_deps_test.sh path/to/tools/install-deps.sh
set -u
script="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

mkdir -p "$work/bin"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
echo "dpkg-query $*" >>"$STATE/calls"
printf 'install ok half-configured'
STUB
cat >"$work/bin/dpkg" <<'STUB'
#!/usr/bin/env bash
echo "dpkg $*" >>"$STATE/calls"
case "$*" in
  --audit) [ -n "$(ls -A "$DPKG_ADMINDIR/updates")" ] && echo "The following packages are only half configured" ;;
  "--configure -a") rm -f "$DPKG_ADMINDIR"/updates/* ;;
esac
exit 0
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/usr/bin/env bash
echo "apt-get $1" >>"$STATE/calls"
case "$1" in
  update)
    left="$(cat "$STATE/update_failures")"
    if [ "$left" -gt 0 ]; then
      echo $((left - 1)) >"$STATE/update_failures"
      echo "E: Failed to fetch" >&2
      exit 100
    fi ;;
  install)
    if [ -n "$(ls -A "$DPKG_ADMINDIR/updates")" ]; then
      echo "E: dpkg was interrupted, you must manually run 'dpkg --configure -a' to correct the problem." >&2
      exit 100
    fi ;;
esac
exit 0
STUB
cat >"$work/bin/id" <<'STUB'
#!/usr/bin/env bash
echo "$FAKE_UID"
STUB
chmod +x "$work/bin"/*

# name | uid | dpkg interrupted (1/0) | apt-get update failures | exit status | calls, in order (dpkg-query left out)
cases=(
  "half-configured, root|0|1|0|0|dpkg --configure -a;apt-get update;apt-get install"
  "update fails once, root|0|0|1|0|apt-get update;apt-get update;apt-get install"
  "update keeps failing, root|0|0|5|100|apt-get update;apt-get update"
  "clean machine, root|0|0|0|0|apt-get update;apt-get install"
  "half-configured, no root|1000|1|0|1|"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name uid interrupted update_failures want_status want_calls <<<"$c"
  state="$work/state"
  rm -rf "$state"
  mkdir -p "$state/updates"
  [ "$interrupted" = 1 ] && echo "journal" >"$state/updates/0001"
  echo "$update_failures" >"$state/update_failures"
  : >"$state/calls"
  status=0
  STATE="$state" DPKG_ADMINDIR="$state" FAKE_UID="$uid" APT_RETRY_PAUSE=0 PATH="$work/bin:$PATH" \
    bash "$script" >"$state/out" 2>"$state/err" </dev/null || status=$?
  calls="$(grep -v '^dpkg-query' "$state/calls" | grep -v '^dpkg --audit' | paste -sd ';')"
  if [ "$status" != "$want_status" ] || [ "$calls" != "$want_calls" ]; then
    echo "FAIL $name: status $status (want $want_status), calls [$calls] (want [$want_calls])"
    sed 's/^/  stderr: /' "$state/err"
    failures=$((failures + 1))
  fi
  if [ "$uid" != 0 ] && [ "$interrupted" = 1 ]; then
    grep -q "sudo dpkg --configure -a" "$state/err" || { echo "FAIL $name: the command to run is not named"; failures=$((failures + 1)); }
    grep -q "sudo apt-get install" "$state/err" || { echo "FAIL $name: the install command is not named"; failures=$((failures + 1)); }
  fi
done
[ "$failures" -eq 0 ] && echo "PASS"
[ "$failures" -eq 0 ]
