#!/usr/bin/env bash
# Starts Tavrin on a fresh demo data folder with the simulators of tools/sim standing in for
# the vendor service (and, where built, the other outside services). The simulators are test
# doubles: they make placeholder pictures, never real generation.
set -euo pipefail
cd "$(dirname "$0")/.."
B=build
DEMO=$(mktemp -d /tmp/tavrin-demo-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

start_sim() {  # name -> prints the port
  local name=$1 log=$DEMO/$1.log
  "$B/tools/sim/$name" --port 0 >"$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    if grep -qo 'listening on 127.0.0.1:[0-9]*' "$log"; then
      grep -o 'listening on 127.0.0.1:[0-9]*' "$log" | head -1 | sed 's/.*://'
      return
    fi
    sleep 0.05
  done
  echo "$name did not start" >&2
  exit 1
}

vendor_port=$(start_sim vendor-sim)
echo "vendor simulator on 127.0.0.1:$vendor_port"

export TAVRIN_VENDOR_URL="http://127.0.0.1:$vendor_port/api"
echo "demo data in $DEMO"
mode=()
[[ -z ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]] && mode=(serve)
"$B/tavrin" "${mode[@]}" --data-dir "$DEMO/data" --documents-dir "$DEMO/documents"
