// Starts `tavrin serve`, makes a project whose timeline holds 2,000 clips (through the bridge,
// as the interface would), then presses on the ruler and drags the playhead back and forth with
// a pointer move every 1/60 s. Reports the interface's frame times while it does.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchChromium, median, quantile, startTavrin, stopTavrin } from "./launch.mjs";

const CLIPS = 2000;
const SCRUB_MS = Number(process.env.SCRUB_BENCH_MS) || 4000;
const RUNS = 3;
const dir = mkdtempSync(join(tmpdir(), "tavrin-bench-scrub-"));

const { child, url } = await startTavrin(dir, join(dir, "data"), { ASAN_OPTIONS: "detect_leaks=0" });
const browser = await launchChromium();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

try {
  const page = await (await browser.newContext({ viewport: { width: 1440, height: 900 } })).newPage();
  await page.goto(url);
  await page.getByTestId("new-project-tile").waitFor();

  // The project and its clips, made over a socket of the page's own: the bridge the interface uses.
  const made = await page.evaluate(async (count) => {
    const ws = new WebSocket(`ws://${location.host}/rpc`);
    await new Promise((resolve, reject) => {
      ws.onopen = resolve;
      ws.onerror = reject;
    });
    let next = 1;
    const waiting = new Map();
    ws.onmessage = (ev) => {
      const msg = JSON.parse(ev.data);
      if (msg.id !== undefined && waiting.has(msg.id)) {
        waiting.get(msg.id)(msg);
        waiting.delete(msg.id);
      }
    };
    const call = (method, params) =>
      new Promise((resolve, reject) => {
        const id = next++;
        waiting.set(id, (msg) => (msg.error ? reject(new Error(`${method}: ${msg.error.message}`)) : resolve(msg.result)));
        ws.send(JSON.stringify({ jsonrpc: "2.0", id, method, params }));
      });
    await call("story.createStory", { title: "长时间轴", aspectRatio: "9:16" });
    await call("settings.setLayout", { changes: { timelineHeight: 360 } });
    const track = (await call("timeline.addTrack", { type: "text" })).trackId;
    // Video and audio clips back to back, captions over them: 5 s each.
    const plan = [];
    for (let i = 0; i < count; i++) {
      const lane = i % 3;
      const at = Math.floor(i / 3) * 5;
      plan.push(
        lane === 0
          ? { trackId: "t1", clip: { name: `分镜 ${i}`, startTime: at, duration: 5, type: "video", src: "", color: "#3b82f6" } }
          : lane === 1
            ? { trackId: "t2", clip: { name: `对白 ${i}`, startTime: at, duration: 5, type: "audio", src: "", color: "#10b981" } }
            : { trackId: track, clip: { name: `字幕 ${i}`, startTime: at, duration: 5, type: "text", src: "", color: "#f59e0b" } },
      );
    }
    for (let i = 0; i < plan.length; i += 100) await Promise.all(plan.slice(i, i + 100).map((p) => call("timeline.addClip", p)));
    await call("timeline.setZoomLevel", { zoomLevel: 20 });
    ws.close();
    return plan.length;
  }, CLIPS);
  if (made !== CLIPS) throw new Error("the clips were not made");

  await page.waitForFunction((n) => document.querySelectorAll('[data-testid="timeline-clip"]').length > 0 && document.querySelector('[data-testid="timeline-ruler"]') && n, CLIPS);
  const rendered = await page.locator('[data-testid="timeline-clip"]').count();
  const ruler = await page.getByTestId("timeline-ruler").boundingBox();
  const tracks = await page.getByTestId("timeline-tracks").boundingBox();
  // The visible part of the ruler, right of the headers.
  const x0 = tracks.x + 192 + 10;
  const span = tracks.width - 192 - 40;
  const y = ruler.y + ruler.height / 2;

  const cdp = await page.context().newCDPSession(page);
  // The floor: frame intervals of the same page left alone, on this machine at this moment.
  const idle = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const frames = [];
        const tick = (t) => {
          frames.push(t);
          if (frames.length < 121) requestAnimationFrame(tick);
          else resolve(frames.slice(1).map((x, k) => x - frames[k]));
        };
        requestAnimationFrame(tick);
      }),
  );
  const intervals = [];
  const longFrames = [];
  const lags = [];
  for (let run = 0; run < RUNS; run++) {
    await page.mouse.move(x0, y);
    await page.evaluate(() => {
      window.__frames = [];
      window.__loaf = [];
      const tick = (t) => {
        window.__frames.push(t);
        if (window.__frames.length < 100000) window.__raf = requestAnimationFrame(tick);
      };
      window.__raf = requestAnimationFrame(tick);
      try {
        window.__observer = new PerformanceObserver((list) => window.__loaf.push(...list.getEntries().map((e) => e.duration)));
        window.__observer.observe({ type: "long-animation-frame" });
      } catch {
        window.__observer = null;
      }
    });
    // Pointer input goes straight to the browser at 60 Hz, without waiting for each event's
    // round trip through the driver (which alone can take longer than a frame).
    await cdp.send("Input.dispatchMouseEvent", { type: "mousePressed", x: x0, y, button: "left", buttons: 1, clickCount: 1 });
    const start = Date.now();
    let i = 0;
    const sent = [];
    while (Date.now() - start < SCRUB_MS) {
      // Back and forth over the visible ruler, once a second each way.
      const phase = ((Date.now() - start) / 1000) % 2;
      const x = x0 + span * (phase < 1 ? phase : 2 - phase);
      sent.push(cdp.send("Input.dispatchMouseEvent", { type: "mouseMoved", x, y, button: "left", buttons: 1 }));
      i++;
      const wait = start + i * (1000 / 60) - Date.now();
      if (wait > 0) await sleep(wait);
    }
    await Promise.all(sent);
    await cdp.send("Input.dispatchMouseEvent", { type: "mouseReleased", x: x0, y, button: "left", buttons: 0, clickCount: 1 });
    await sleep(200);
    const { frames, loaf, playhead } = await page.evaluate(() => {
      cancelAnimationFrame(window.__raf);
      window.__observer?.disconnect();
      const el = document.querySelector('[data-testid="timeline-playhead"]');
      return { frames: window.__frames, loaf: window.__loaf, playhead: Number(el?.getAttribute("data-time")) };
    });
    const deltas = frames.slice(1).map((t, k) => t - frames[k]);
    intervals.push(...deltas);
    longFrames.push(...loaf);
    lags.push(i / (SCRUB_MS / 1000));
    if (!(playhead >= 0)) throw new Error("no playhead");
  }
  const over = intervals.filter((d) => d > 1000 / 60 + 4).length;
  console.log(`timeline scrub, ${CLIPS} clips (${rendered} rendered), pointer moves at ${median(lags).toFixed(0)} Hz for ${SCRUB_MS} ms × ${RUNS}:`);
  console.log(`  frame interval median ${median(intervals).toFixed(1)} ms, p95 ${quantile(intervals, 0.95).toFixed(1)} ms, p99 ${quantile(intervals, 0.99).toFixed(1)} ms, max ${Math.max(...intervals).toFixed(1)} ms; ${over} of ${intervals.length} frames over 20.7 ms`);
  console.log(`  floor, the same page left alone for 120 frames: median ${median(idle).toFixed(1)} ms, p95 ${quantile(idle, 0.95).toFixed(1)} ms, max ${Math.max(...idle).toFixed(1)} ms`);
  console.log(`  long animation frames (> 50 ms): ${longFrames.length}${longFrames.length ? `, longest ${Math.max(...longFrames).toFixed(0)} ms` : ""}`);
} finally {
  await browser.close();
  await stopTavrin(child);
  rmSync(dir, { recursive: true, force: true, maxRetries: 5 });
}
