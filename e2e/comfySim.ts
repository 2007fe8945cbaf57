// The ComfyUI simulator for browser tests, with its switches (POST /__sim/set) and a way to
// make it the program's image endpoint.
import type { Page } from "@playwright/test";
import { startSim, type Tavrin } from "./tavrin";

export interface ComfySim {
  url: string;
  /** POST /__sim/set, e.g. {workMs}: the time the simulator spends on each node of a graph. */
  set: (options: object) => Promise<void>;
  /** The prompts (graphs) it has been given to run, oldest first. */
  prompts: () => Promise<Array<Record<string, { class_type: string; inputs: Record<string, unknown> }>>>;
  /** Resolves once nothing runs or waits any more. */
  idle: () => Promise<boolean>;
  stop: () => void;
}

export async function startComfySim(): Promise<ComfySim> {
  const sim = await startSim("comfyui-sim", ["--work-ms", "20"]);
  return {
    url: sim.url,
    set: async (options) => {
      const res = await fetch(`${sim.url}/__sim/set`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(options),
      });
      if (!res.ok) throw new Error(`comfyui-sim refused the settings: ${await res.text()}`);
    },
    prompts: async () => {
      const history = (await (await fetch(`${sim.url}/history`)).json()) as Record<string, { prompt: [number, string, Record<string, never>] }>;
      return Object.values(history)
        .sort((a, b) => a.prompt[0] - b.prompt[0])
        .map((entry) => entry.prompt[2]);
    },
    idle: async () => {
      const queue = (await (await fetch(`${sim.url}/queue`)).json()) as { queue_running: unknown[]; queue_pending: unknown[] };
      return queue.queue_running.length === 0 && queue.queue_pending.length === 0;
    },
    stop: sim.stop,
  };
}

/** Adds the simulator as an image endpoint named `name` and makes it the default ComfyUI one. */
export async function useComfySimForImages(tavrin: Tavrin, page: Page, sim: ComfySim, name = "本地 ComfyUI"): Promise<string> {
  const { configId } = (await tavrin.call(page, "settings.addApiConfig", {
    config: { name, provider: "comfyui", baseUrl: sim.url, apiKey: "", uploadToken: "", model: "", timeout: 60000 },
  })) as { configId: string };
  await tavrin.call(page, "settings.setDefaultComfyUiImageConfigId", { configId });
  return configId;
}
