#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them; figures go to build-bench/results/.
set -euo pipefail
cd "$(dirname "$0")/.."
B=build-bench
cmake -S . -B $B -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_TESTS=OFF -DTAVRIN_BENCH=ON >/dev/null
cmake --build $B -j "$(nproc)"
(cd web && TAVRIN_UI_OUT="../$B/ui" npm run --silent build)
mkdir -p $B/results
for exe in $B/bench/*_bench; do
  name=$(basename "$exe")
  echo "==> $name"
  "$exe" --benchmark_out=$B/results/$name.json --benchmark_out_format=json ${BENCH_ARGS:-}
done
# Scenario benchmarks: whole-program runs measured from outside.
for scenario in bench/scenarios/*.sh; do
  [[ -e $scenario ]] || continue
  echo "==> $(basename "$scenario")"
  bash "$scenario" "$B"
done
