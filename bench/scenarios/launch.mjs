// What every browser scenario needs: `tavrin serve` on a data folder, a headless Chromium, and
// the figures' statistics.
import { spawn } from "node:child_process";
import { join } from "node:path";
// The interface's packages hold Playwright; the scenarios live outside web/.
const { chromium } = await import(new URL("../../web/node_modules/playwright-core/index.mjs", import.meta.url).href);

/** Starts `tavrin serve` on `dataDir` (documents under `dir`) and answers {child, url} once it is ready. */
export async function startTavrin(dir, dataDir, extraEnv = {}) {
  const child = spawn(process.env.TAVRIN_BIN, ["serve", "--data-dir", dataDir, "--documents-dir", join(dir, "docs"), "--ui-dir", process.env.TAVRIN_UI_DIR], {
    env: { ...process.env, TAVRIN_VENDOR_URL: "http://127.0.0.1:9/api", ...extraEnv },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const url = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = /Tavrin is ready at (\S+)/.exec(out);
      if (m) resolve(m[1]);
    });
    child.on("exit", (c) => reject(new Error(`tavrin exited ${c}`)));
  });
  return { child, url };
}

export function launchChromium() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
}

/** Ends the program and waits until it is gone. */
export async function stopTavrin(child) {
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  await exited;
}

export const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const quantile = (xs, q) => xs.slice().sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))];
