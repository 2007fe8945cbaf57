#!/usr/bin/env bash
# Builds the test configuration and runs every test; the last line is "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
B=$ROOT/build-test
RESULTS=$B/results
JOBS=${JOBS:-$(nproc)}
mkdir -p "$RESULTS"
rm -f "$RESULTS"/*.json "$RESULTS"/*.xml
# Clones in other folders share the compiler cache.
export CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=true

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

step() { echo "==> $*"; }
fatal=0

step "configure and build (Debug, sanitizers, test hooks)"
if ! cmake -S . -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVRIN_SANITIZE=ON \
      -DTAVRIN_TEST_HOOKS=ON -DTAVRIN_BENCH=OFF >/dev/null ||
   ! cmake --build "$B" -j "$JOBS"; then
  echo "build failed"
  fatal=1
fi

if [[ $fatal == 0 ]]; then
  step "interface: type check, unit tests, test build"
  (cd web && npm run --silent typecheck) || fatal=1
  (cd web && npx vitest run --reporter=default --reporter=json --outputFile="$RESULTS/vitest.json") || true
  (cd web && TAVRIN_UI_OUT="$B/ui" TAVRIN_TEST_HOOKS=1 npm run --silent build) || fatal=1
fi

if [[ $fatal == 0 ]]; then
  step "core and bridge tests (CTest)"
  (cd "$B" && ctest -j "$JOBS" --output-on-failure --timeout 300 --output-junit "$RESULTS/ctest.xml") || true

  if [[ -d e2e ]] && ls e2e/*.e2e.ts >/dev/null 2>&1; then
    step "browser tests (Playwright, headless Chromium, against the real binary)"
    (cd web && TAVRIN_BIN="$B/tavrin" TAVRIN_UI_DIR="$B/ui" TAVRIN_SIMS="$B/tools/sim" \
       npx playwright test --config ../e2e/playwright.config.ts) || true
  fi
fi

if [[ $fatal == 0 ]]; then
  step "fuzzing the condition language and the template substitution (libFuzzer, briefly)"
  if FUZZ_SECONDS=${FUZZ_SECONDS:-15} scripts/run-fuzz.sh; then
    targets=$(ls build-fuzz/*_fuzz 2>/dev/null | wc -l)
    echo "{\"passed\": $targets, \"failed\": 0}" >"$RESULTS/fuzz.json"
  else
    echo '{"passed": 0, "failed": 1}' >"$RESULTS/fuzz.json"
  fi
fi

node scripts/test-summary.mjs "$RESULTS" "$fatal"
