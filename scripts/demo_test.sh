#!/usr/bin/env bash
# `make demo` leaves nothing running once it ends: after the program closes by itself, after
# TERM to the demo script and after Ctrl-C (INT to its whole process group), every process the
# demo started is gone and the ports of the program and of its simulators are free again.
# TAVRIN_BUILD names the build to run (the test configuration when run by CTest).
set -uo pipefail
cd "$(dirname "$0")/.."
export TAVRIN_BUILD=${TAVRIN_BUILD:-build-test}
# Always `tavrin serve`, never a window, whatever the caller's display.
unset DISPLAY WAYLAND_DISPLAY
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

TMP=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-demo-test-XXXXXX")
export TMPDIR=$TMP
failures=0
demo=

finish() {
  [[ -n $demo ]] && kill -- -"$demo" 2>/dev/null
  rm -rf "$TMP"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

fail() {
  echo "FAIL ($case): $*" >&2
  failures=$((failures + 1))
}

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Waits up to $2 tenths of a second for the condition in $1 (a command line).
within() {
  for _ in $(seq "$2"); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}

run_case() {  # how the demo ends: program-exits | TERM | INT
  case=$1
  local out=$TMP/$case.out
  # A session of its own: every process the demo starts can be found by its session id. A
  # background job starts with INT ignored, which a script cannot undo; a terminal's demo has it.
  setsid env --default-signal=INT bash scripts/demo.sh >"$out" 2>&1 </dev/null &
  demo=$!
  if ! within "grep -q 'Tavrin is ready at' '$out'" 600; then
    fail "the demo did not start: $(cat "$out")"
    return
  fi
  local sid
  sid=$(ps -o sid= -p "$demo" | tr -d ' ')
  local ports=()
  for what in "vendor simulator" "ComfyUI simulator" "language-model simulator" "generic-service simulator"; do
    ports+=("$(sed -n "s/^$what on 127.0.0.1:\([0-9]*\).*/\1/p" "$out")")
  done
  ports+=("$(sed -n 's|.*Tavrin is ready at http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$out")")
  for p in "${ports[@]}"; do
    [[ -n $p ]] && listening "$p" || fail "a port the demo printed is not open: ${ports[*]}"
  done

  case $case in
    program-exits) pkill -TERM -s "$sid" -x tavrin ;;
    TERM) kill -TERM "$demo" ;;
    INT) kill -INT -- -"$demo" ;;  # as Ctrl-C does: the whole foreground group
  esac
  if ! within "! kill -0 $demo 2>/dev/null" 300; then
    fail "the demo script is still running"
    kill -KILL -- -"$demo" 2>/dev/null
  fi
  wait "$demo" 2>/dev/null
  demo=

  local left
  left=$(pgrep -s "$sid" -a)
  [[ -z $left ]] || fail "processes left running: $left"
  for p in "${ports[@]}"; do
    listening "$p" && fail "port $p is still taken"
  done
  pkill -KILL -s "$sid" 2>/dev/null
}

for how in program-exits TERM INT; do run_case "$how"; done

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "the demo stopped everything it started, in all three ways"
