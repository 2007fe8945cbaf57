// Starts the real program for a test: `tavrin serve` with its own temporary folders, and opens
// the address it prints.
import { test as base, expect, type Page } from "@playwright/test";
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export interface Tavrin {
  url: string;
  origin: string;
  dataDir: string;
  documentsDir: string;
  desktopDir: string;
  localDataDir: string;
  process: ChildProcess;
  output: () => string;
  /** Calls a bridge method from the page, as the interface does. */
  call: (page: Page, method: string, params?: unknown) => Promise<unknown>;
  stop: (signal?: NodeJS.Signals) => Promise<number | null>;
}

const bin = process.env.TAVRIN_BIN ?? join(__dirname, "../build-test/tavrin");
const uiDir = process.env.TAVRIN_UI_DIR ?? join(__dirname, "../build-test/ui");
const sims = process.env.TAVRIN_SIMS ?? join(__dirname, "../build-test/tools/sim");

/** Starts a simulator program and waits for its "listening on 127.0.0.1:PORT" line. */
export async function startSim(name: string, args: string[] = []): Promise<{ url: string; stop: () => void }> {
  const child = spawn(join(sims, name), ["--port", "0", ...args], { stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  child.stdout!.on("data", (d) => (out += d));
  child.stderr!.on("data", (d) => (out += d));
  const port = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${name} did not start:\n${out}`)), 10_000);
    child.stdout!.on("data", () => {
      const m = /listening on 127\.0\.0\.1:(\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on("exit", (code) => reject(new Error(`${name} exited with ${code}:\n${out}`)));
  });
  return { url: `http://127.0.0.1:${port}`, stop: () => child.kill("SIGTERM") };
}

export async function startTavrin(root?: string, extraArgs: string[] = []): Promise<Tavrin> {
  const dir = root ?? mkdtempSync(join(tmpdir(), "tavrin-e2e-"));
  // Every run talks to its own vendor simulator, never to the real service.
  const vendor = await startSim("vendor-sim");
  const dataDir = join(dir, "data");
  const documentsDir = join(dir, "documents");
  const desktopDir = join(dir, "desktop");
  const child = spawn(
    bin,
    ["serve", "--data-dir", dataDir, "--documents-dir", documentsDir, "--ui-dir", uiDir, ...extraArgs],
    {
      env: {
        ...process.env,
        TAVRIN_DESKTOP_DIR: desktopDir,
        TAVRIN_VENDOR_URL: `${vendor.url}/api`,
        ASAN_OPTIONS: "detect_leaks=0",
      },
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  let out = "";
  child.stdout!.on("data", (d) => (out += d));
  child.stderr!.on("data", (d) => (out += d));
  const url = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`tavrin did not start:\n${out}`)), 20_000);
    const onData = () => {
      const m = /Tavrin is ready at (\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    };
    child.stdout!.on("data", onData);
    child.on("exit", (code) => reject(new Error(`tavrin exited with ${code}:\n${out}`)));
  });
  const exited = new Promise<number | null>((resolve) => child.on("exit", (code) => resolve(code)));
  return {
    url,
    origin: new URL(url).origin,
    dataDir,
    documentsDir,
    desktopDir,
    localDataDir: join(dataDir, "local"),
    process: child,
    output: () => out,
    call: (page, method, params = {}) =>
      page.evaluate(
        ([m, p]) =>
          (window as unknown as { __tavrinTest: { call: (m: string, p: unknown) => Promise<unknown> } }).__tavrinTest.call(
            m as string,
            p,
          ),
        [method, params] as const,
      ),
    stop: async (signal = "SIGTERM") => {
      if (child.exitCode === null) child.kill(signal);
      const code = await exited;
      vendor.stop();
      if (!root) rmSync(dir, { recursive: true, force: true });
      return code;
    },
  };
}

/** A test with a fresh program and a page already showing its interface. */
export const test = base.extend<{ tavrin: Tavrin }>({
  tavrin: async ({}, use) => {
    const t = await startTavrin();
    await use(t);
    await t.stop();
  },
  page: async ({ page, tavrin }, use) => {
    await page.goto(tavrin.url);
    await page.waitForFunction(() => (window as unknown as { __tavrinTest?: unknown }).__tavrinTest !== undefined);
    await use(page);
  },
});

export { expect };
