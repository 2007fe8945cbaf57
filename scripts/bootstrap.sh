#!/usr/bin/env bash
# Installs what building, running and testing Tavrin needs: Debian packages for the core and
# the browser tests, and the UI's npm packages. Safe to run again; it only does what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libcurl4-openssl-dev libboost1.81-dev nlohmann-json3-dev libsqlite3-dev
  libvips-dev libdeflate-dev libavformat-dev libavcodec-dev libavutil-dev libssl-dev
  libspdlog-dev libfmt-dev libwebkit2gtk-4.1-dev libgtk-3-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  nodejs npm chromium xvfb xauth webp-pixbuf-loader
  # The benchmarks' baseline inputs are written by a Python script.
  python3
  # The interface is Chinese: without a CJK font, browsers and the window draw empty boxes.
  fonts-noto-cjk
  # The window's web view plays MP4 clips (H.264) through GStreamer: the MP4 reader is in the
  # good plugins, the decoder in the libav plugin.
  gstreamer1.0-plugins-good gstreamer1.0-libav
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # node and npm may come from outside Debian's packaging; a working binary is enough.
    case "$p" in
      nodejs) command -v node >/dev/null && continue ;;
      npm) command -v npm >/dev/null && continue ;;
    esac
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The UI's packages: npm ci only when the lock file changed since the last successful run.
if [[ -f web/package-lock.json ]]; then
  stamp=web/node_modules/.tavrin-lock-sha
  sum=$(sha256sum web/package-lock.json | cut -d' ' -f1)
  if [[ ! -f $stamp || $(cat "$stamp") != "$sum" ]]; then
    echo "bootstrap: npm ci in web/"
    (cd web && npm ci --no-audit --no-fund --loglevel=error)
    echo "$sum" >"$stamp"
  fi
fi

# The browser tests use the interface's packages (Playwright among them).
if [[ -d web/node_modules && ! -e e2e/node_modules ]]; then
  ln -s ../web/node_modules e2e/node_modules
fi
