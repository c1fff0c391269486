#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite:
#   0. the browser edition (emscripten), which the normal build's browser test serves;
#   1. the normal build and every test under CTest (unit, end-to-end, server);
#   2. as root only: the two Debian packages of that build installed, used
#      and purged (skipped, and said so in the summary, otherwise);
#   3. the same suite built again with AddressSanitizer and UBSan;
#   4. each libFuzzer target for FUZZ_SECONDS (default 30) under the sanitizers.
# Ends with one summary line; exits non-zero when anything failed.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
fuzz_seconds="${FUZZ_SECONDS:-30}"
passed=0
failed=0
skipped=""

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
if emcmake cmake -S . -B build-web >/dev/null && cmake --build build-web -j"$jobs" -- --no-print-directory; then
  echo "browser edition: built in build-web/play"
  passed=$((passed + 1))
else
  echo "browser edition build failed"
  failed=$((failed + 1))
fi

echo "== normal build =="
if build build -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
  run_ctest build
else
  echo "normal build failed"
  failed=$((failed + 1))
fi

echo "== the Debian packages, installed and purged =="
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

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$(pwd)/tests/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
if build build-asan -DCMAKE_BUILD_TYPE=Debug -DCYLINDRIX_SANITIZE=ON -DCYLINDRIX_BENCH=OFF; then
  run_ctest build-asan
else
  echo "sanitizer build failed"
  failed=$((failed + 1))
fi

echo "== fuzz targets, ${fuzz_seconds} s each =="
if CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
     -DCYLINDRIX_FUZZ=ON -DCYLINDRIX_TESTS=OFF >/dev/null; then
  mapfile -t targets < <(cmake --build build-fuzz --target help | sed -n 's/^\.\.\. \([a-z_]*_fuzz\)$/\1/p')
  for t in "${targets[@]}"; do
    if ! cmake --build build-fuzz -j"$jobs" --target "$t" -- --no-print-directory >/dev/null; then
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

echo "tests: $passed passed, $failed failed$skipped"
[ "$failed" -eq 0 ]
