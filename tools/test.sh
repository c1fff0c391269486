#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite:
#   0. the browser edition (emscripten), which the normal build's browser test serves;
#   1. the normal build and every test under CTest (unit, end-to-end, server);
#   2. as root only: the two Debian packages of that build installed, used
#      and purged (skipped, and said so in the summary, otherwise);
#   3. the same suite built again with AddressSanitizer and UBSan;
#   4. each libFuzzer target for FUZZ_SECONDS (default 30) under the sanitizers.
# Builds run beside the tests where nothing is shared: the sanitizer build
# (at a lower priority) while the normal build's tests and the packages
# run, the fuzz targets' build while the sanitizer build's tests run; tests
# never run beside other tests. Ends with one summary line giving each
# stage's time; exits non-zero when anything failed.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
fuzz_seconds="${FUZZ_SECONDS:-30}"
passed=0
failed=0
skipped=""
times=""  # "stage 1m02s, ..." for the summary line
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT

# Adds a stage's time, from its start (seconds since the epoch), to $times.
timed() {
  local took=$(($(date +%s) - $2))
  times="${times:+$times, }$1 $((took / 60))m$(printf '%02d' $((took % 60)))s"
}

"$root/tools/install-deps.sh" || exit 1

# Runs ctest in a build folder and adds its counts to the totals.
run_ctest() {
  local dir="$1" log
  log="$(mktemp)"
  ctest --test-dir "$dir" --output-on-failure --timeout 600 -j"$jobs" 2>&1 | tee "$log"
  local line
  line="$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)"
  if [ -z "$line" ]; then
    echo "ctest in $dir did not finish"
    failed=$((failed + 1))
  else
    local bad total
    bad="$(sed -E 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")"
    total="$(sed -E 's/.*tests passed, ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")"
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  fi
  rm -f "$log"
}

build() {
  local dir="$1"
  shift
  cmake -S . -B "$dir" "$@" >/dev/null && cmake --build "$dir" -j"$jobs" -- --no-print-directory
}

echo "== browser edition (emscripten) =="
start=$(date +%s)
web_play=""  # packaged as cylindrix-web by the normal build when built
if emcmake cmake -S . -B build-web >/dev/null && cmake --build build-web -j"$jobs" -- --no-print-directory; then
  echo "browser edition: built in build-web/play"
  web_play="$(pwd)/build-web/play"
  passed=$((passed + 1))
else
  echo "browser edition build failed"
  failed=$((failed + 1))
fi
timed "browser edition" "$start"

echo "== normal build =="
start=$(date +%s)
normal_built=""
if build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCYLINDRIX_WEB_DIR="$web_play"; then
  normal_built=1
else
  echo "normal build failed"
  failed=$((failed + 1))
fi
timed "normal build" "$start"

# The sanitizer build, beside the normal tests and the packages, at a
# lower priority; its output is shown when it is waited for.
sanitizer_start=$(date +%s)
( renice -n 10 -p "$BASHPID" >/dev/null 2>&1
  build build-asan -DCMAKE_BUILD_TYPE=Debug -DCYLINDRIX_SANITIZE=ON -DCYLINDRIX_BENCH=OFF >"$logs/asan-build.log" 2>&1
  echo $? >"$logs/asan-build.status" ) &
sanitizer_pid=$!

if [ -n "$normal_built" ]; then
  echo "== normal build's tests =="
  start=$(date +%s)
  run_ctest build
  timed "normal tests" "$start"
fi

echo "== the Debian packages, installed and purged =="
start=$(date +%s)
if [ ! -f build/CPackConfig.cmake ]; then
  echo "packages: not built"
  failed=$((failed + 1))
else
  bash tests/packaging/install_test.sh build
  case $? in
    0) echo "packages: installed, checked and purged"; passed=$((passed + 1)) ;;
    77) echo "packages: SKIPPED (see the line above)"; skipped=", package installation skipped" ;;
    *) echo "packages: FAILED"; failed=$((failed + 1)) ;;
  esac
fi
timed "packages" "$start"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
wait "$sanitizer_pid"
cat "$logs/asan-build.log"
timed "sanitizer build (beside the above)" "$sanitizer_start"

# The fuzz targets build beside the sanitizer build's tests.
fuzz_start=$(date +%s)
( renice -n 10 -p "$BASHPID" >/dev/null 2>&1
  if CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
       -DCYLINDRIX_FUZZ=ON -DCYLINDRIX_TESTS=OFF >/dev/null; then
    cmake --build build-fuzz --target help | sed -n 's/^\.\.\. \([a-z_]*_fuzz\)$/\1/p' >"$logs/fuzz-targets"
    while read -r t; do
      cmake --build build-fuzz -j"$jobs" --target "$t" -- --no-print-directory >/dev/null 2>&1 || echo "$t" >>"$logs/fuzz-unbuilt"
    done <"$logs/fuzz-targets"
  else
    echo configure >"$logs/fuzz-unbuilt"
  fi ) &
fuzz_pid=$!

if [ "$(cat "$logs/asan-build.status" 2>/dev/null)" = 0 ]; then
  echo "== sanitizer build's tests =="
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
  export LSAN_OPTIONS="suppressions=$(pwd)/tests/lsan.supp"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  start=$(date +%s)
  run_ctest build-asan
  timed "sanitizer tests" "$start"
else
  echo "sanitizer build failed"
  failed=$((failed + 1))
fi

echo "== fuzz targets, ${fuzz_seconds} s each =="
wait "$fuzz_pid"
timed "fuzz build (beside the above)" "$fuzz_start"
start=$(date +%s)
if ! grep -qx configure "$logs/fuzz-unbuilt" 2>/dev/null; then
  mapfile -t targets <"$logs/fuzz-targets"
  for t in "${targets[@]}"; do
    if grep -qx "$t" "$logs/fuzz-unbuilt" 2>/dev/null; then
      echo "fuzz target $t failed to build"
      failed=$((failed + 1))
      continue
    fi
    corpus="$(mktemp -d)"
    if build-fuzz/tests/fuzz/"$t" -max_total_time="$fuzz_seconds" -max_len=4096 -print_final_stats=0 "$corpus" >"$corpus.log" 2>&1; then
      echo "fuzz $t: nothing found in ${fuzz_seconds} s"
      passed=$((passed + 1))
    else
      tail -n 40 "$corpus.log"
      echo "fuzz $t: FOUND A PROBLEM"
      failed=$((failed + 1))
    fi
    rm -rf "$corpus" "$corpus.log"
  done
else
  echo "fuzz configure failed"
  failed=$((failed + 1))
fi
timed "fuzzing" "$start"

echo "tests: $passed passed, $failed failed$skipped; times: $times"
[ "$failed" -eq 0 ]
