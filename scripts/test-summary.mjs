// Adds up what every test runner reported and prints the closing line "N passed, N failed".
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

const [dir, fatal] = process.argv.slice(2);
let passed = 0, failed = 0, skipped = 0;
const seen = [];

const junit = join(dir, "ctest.xml");
if (existsSync(junit)) {
  const xml = readFileSync(junit, "utf8");
  for (const m of xml.matchAll(/<testcase\b[^>]*?(\/>|>([\s\S]*?)<\/testcase>)/g)) {
    const body = m[2] ?? "";
    const status = /status="(\w+)"/.exec(m[0])?.[1];
    if (/<failure\b/.test(body) || status === "fail") failed++;
    else if (/<skipped\b/.test(body) || status === "notrun" || status === "disabled") skipped++;
    else passed++;
  }
  seen.push("ctest");
}

const vitest = join(dir, "vitest.json");
if (existsSync(vitest)) {
  const r = JSON.parse(readFileSync(vitest, "utf8"));
  passed += r.numPassedTests ?? 0;
  // A suite that fails to load has no failed tests of its own: count it once.
  failed += (r.numFailedTests ?? 0) || (r.numFailedTestSuites ?? 0);
  skipped += (r.numPendingTests ?? 0) + (r.numTodoTests ?? 0);
  seen.push("vitest");
}

const pw = join(dir, "playwright.json");
if (existsSync(pw)) {
  const r = JSON.parse(readFileSync(pw, "utf8"));
  const s = r.stats ?? {};
  passed += (s.expected ?? 0) + (s.flaky ?? 0);
  failed += s.unexpected ?? 0;
  skipped += s.skipped ?? 0;
  if ((r.errors ?? []).length) failed += r.errors.length;
  seen.push("playwright");
}

const fuzz = join(dir, "fuzz.json");
if (existsSync(fuzz)) {
  const r = JSON.parse(readFileSync(fuzz, "utf8"));
  passed += r.passed ?? 0;
  failed += r.failed ?? 0;
  seen.push("fuzz");
}

if (fatal === "1") failed++;  // the build or a required step failed: never report success
console.log(`runners: ${seen.join(", ") || "none"}`);
console.log(`${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ""}`);
process.exit(failed > 0 || seen.length === 0 ? 1 : 0);
