// Browser tests: headless Debian Chromium against the real `tavrin serve` binary.
import { defineConfig } from "@playwright/test";

const resultsDir = process.env.TAVRIN_RESULTS_DIR ?? "../build-test/results";

export default defineConfig({
  testDir: ".",
  testMatch: /.*\.e2e\.ts$/,
  // One browser for the whole suite: one worker, which keeps its browser between tests.
  workers: 1,
  fullyParallel: false,
  timeout: 60_000,
  expect: { timeout: 10_000 },
  retries: 0,
  outputDir: `${resultsDir}/playwright-artifacts`,
  reporter: [["list"], ["json", { outputFile: `${resultsDir}/playwright.json` }]],
  use: {
    browserName: "chromium",
    headless: true,
    locale: "zh-CN",
    timezoneId: "Asia/Shanghai",
    launchOptions: {
      executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    },
    trace: "retain-on-failure",
  },
});
