#!/usr/bin/env bash
# Starts Tavrin on a fresh demo data folder with the simulators of tools/sim standing in for
# the vendor service (and, where built, the other outside services). The simulators are test
# doubles: they make placeholder pictures, never real generation.
set -euo pipefail
cd "$(dirname "$0")/.."
B=${TAVRIN_BUILD:-build}
DEMO=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-demo-XXXXXX")
pids=()
# Stops the program and the simulators, and waits until they are gone (their ports free).
cleanup() {
  trap - EXIT INT TERM
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Starts a simulator and sets `port` to the port it listens on. Not run in a $(…) subshell:
# the process id must reach `pids` for the clean-up.
start_sim() {  # name [options]
  local name=$1 log=$DEMO/$1.log
  shift
  "$B/tools/sim/$name" --port 0 "$@" >"$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    port=$(grep -o 'listening on 127.0.0.1:[0-9]*' "$log" | head -1 | sed 's/.*://') || true
    [[ -n $port ]] && return
    sleep 0.05
  done
  echo "$name did not start" >&2
  exit 1
}

start_sim vendor-sim
vendor_port=$port
echo "vendor simulator on 127.0.0.1:$vendor_port"
start_sim comfyui-sim
comfy_port=$port
echo "ComfyUI simulator on 127.0.0.1:$comfy_port"
start_sim chat-sim --storyboard
chat_port=$port
echo "language-model simulator on 127.0.0.1:$chat_port"
start_sim service-sim
service_port=$port
echo "generic-service simulator on 127.0.0.1:$service_port"

# Settings that point the storyboard script at the language-model simulator and every picture
# and video function at the ComfyUI simulator, and offer the webhook simulator as an image
# endpoint of its own, each named as a simulator.
mkdir -p "$DEMO/data"
node -e '
  const [file, port, chatPort, servicePort] = process.argv.slice(1);
  const id = "demo-comfyui-sim";
  const chat = "demo-chat-sim";
  const webhook = "demo-webhook-sim";
  const state = {
    apiConfigs: [{ id, name: "ComfyUI 模拟器 (测试替身)", provider: "comfyui", baseUrl: `http://127.0.0.1:${port}`,
                   apiKey: "", uploadToken: "", model: "", timeout: 1800000 },
                 { id: chat, name: "语言模型模拟器 (测试替身)", provider: "openai",
                   baseUrl: `http://127.0.0.1:${chatPort}/v1`, apiKey: "demo-key", uploadToken: "",
                   model: "sim-model", timeout: 60000 },
                 { id: webhook, name: "Webhook 模拟器 (测试替身)", provider: "custom",
                   baseUrl: `http://127.0.0.1:${servicePort}/webhook`, apiKey: "", uploadToken: "", model: "",
                   timeout: 1800000 }],
    scriptConfigId: chat, reversePromptConfigId: chat, defaultComfyUiImageConfigId: id, imageConfigId: id,
    storyboardConfigId: id, sideViewConfigId: id, backViewConfigId: id, videoConfigId: id,
  };
  require("fs").writeFileSync(file, JSON.stringify({ "settings-storage": JSON.stringify({ state, version: 0 }) }));
' "$DEMO/data/settings.json" "$comfy_port" "$chat_port" "$service_port"

export TAVRIN_VENDOR_URL="http://127.0.0.1:$vendor_port/api"
export TAVRIN_DEFAULT_WEBHOOK_URL="http://127.0.0.1:$service_port/webhook"
echo "demo data in $DEMO"
mode=()
[[ -z ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]] && mode=(serve)
# In the background, so a TERM or INT sent to this script runs the clean-up at once (bash
# delays traps until a foreground child ends); the program flushes its stores on TERM.
"$B/tavrin" "${mode[@]}" --data-dir "$DEMO/data" --documents-dir "$DEMO/documents" &
pids+=($!)
wait "${pids[-1]}"
