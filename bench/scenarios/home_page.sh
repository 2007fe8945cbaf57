#!/usr/bin/env bash
# The home page with 500 projects in headless Chromium: first paint of the grid, and the time
# from a keystroke in the search field to the painted result.
set -euo pipefail
B=${1:-build-bench}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
cd "$ROOT/web"
TAVRIN_BIN="$ROOT/$B/tavrin" TAVRIN_UI_DIR="$ROOT/$B/ui" node "$ROOT/bench/scenarios/home_page.mjs"
