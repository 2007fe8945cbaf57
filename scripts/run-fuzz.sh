#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer) in
# build-fuzz and runs each for FUZZ_SECONDS seconds (20 by default). A crash stops the script
# with a non-zero status and leaves the input in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
B=build-fuzz
SECONDS_PER_TARGET=${FUZZ_SECONDS:-20}

CXX_FUZZ=""
for c in clang++ clang++-16 clang++-15 clang++-14; do
  if command -v "$c" >/dev/null; then CXX_FUZZ=$(command -v "$c"); break; fi
done
if [[ -z $CXX_FUZZ ]]; then
  echo "run-fuzz: clang++ not found (scripts/bootstrap.sh installs it)" >&2
  exit 1
fi

export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
cmake -S tools/fuzz -B $B -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$CXX_FUZZ" >/dev/null
cmake --build $B -j "${FUZZ_JOBS:-2}"

mkdir -p $B/artifacts
for exe in $B/*_fuzz; do
  name=$(basename "$exe")
  corpus=$B/corpus/$name
  mkdir -p "$corpus"
  args=(-max_total_time="$SECONDS_PER_TARGET" -max_len=4096 -timeout=10 -rss_limit_mb=2048
        -print_final_stats=1 -artifact_prefix="$B/artifacts/$name-")
  dict=tools/fuzz/${name%_fuzz}.dict
  [[ -f $dict ]] && args+=(-dict="$dict")
  echo "==> $name (${SECONDS_PER_TARGET}s)"
  status=0
  "$exe" "$corpus" "${args[@]}" >"$B/$name.log" 2>&1 || status=$?
  if ((status != 0)); then
    tail -n 60 "$B/$name.log"
    echo "run-fuzz: $name failed; the input is in $B/artifacts/" >&2
    exit "$status"
  fi
  grep -E "^stat::number_of_executed_units|^Done " "$B/$name.log" || true
done
echo "run-fuzz: no crash"
