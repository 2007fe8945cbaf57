#!/usr/bin/env bash
# A project with 2,000 clips on the timeline in headless Chromium: the ruler is scrubbed at
# 60 Hz for a few seconds and the interface's frame times are reported.
set -euo pipefail
B=${1:-build-bench}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
cd "$ROOT/web"
TAVRIN_BIN="$ROOT/$B/tavrin" TAVRIN_UI_DIR="$ROOT/$B/ui" node "$ROOT/bench/scenarios/timeline_scrub.mjs"
