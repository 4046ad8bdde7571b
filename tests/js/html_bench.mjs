// Times an interactive view in headless Chromium: opening it until ready,
// ten zoom steps in and ten out about the centre, then five pans along the
// top cell's longer side, each until complete,
// and the browser's memory after ready (every process of it, resident).
// Prints raw figures.
//   node html_bench.mjs VIEW.html
import { launchBrowser } from './browser.mjs';
import { pathToFileURL } from 'node:url';
import { execFileSync } from 'node:child_process';

// The resident memory of the browser and every process it started, in MB.
function browserMemory(browser) {
  const root = browser.process().pid;
  const rows = execFileSync('ps', ['-eo', 'pid=,ppid=,rss=']).toString().trim().split('\n')
    .map((l) => l.trim().split(/\s+/).map(Number));
  const mine = new Set([root]);
  for (let grown = true; grown;) {
    grown = false;
    for (const [pid, ppid] of rows) if (mine.has(ppid) && !mine.has(pid)) { mine.add(pid); grown = true; }
  }
  return rows.filter(([pid]) => mine.has(pid)).reduce((sum, [, , rss]) => sum + rss, 0) / 1024;
}

const [file] = process.argv.slice(2);
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1200, height: 800 });
  const before = browserMemory(browser);
  const t0 = Date.now();
  await page.goto(pathToFileURL(file).href, { timeout: 0 });
  await page.evaluate(() => window.quillmask.ready);
  console.log(`open until ready: ${((Date.now() - t0) / 1000).toFixed(3)} s`);
  const after = browserMemory(browser);
  console.log(`browser memory: ${after.toFixed(1)} MB after ready, ${(after - before).toFixed(1)} MB more than with a blank page`);
  const m = await page.metrics();
  const client = await page.createCDPSession();
  let procs = '';
  try {
    const info = await client.send('SystemInfo.getProcessInfo');
    procs = ` (${info.processInfo.length} processes)`;
  } catch (e) { /* not offered */ }
  console.log(`JS heap after ready: ${(m.JSHeapUsedSize / 1e6).toFixed(1)} MB used, ${(m.JSHeapTotalSize / 1e6).toFixed(1)} MB total${procs}`);
  const steps = await page.evaluate(async () => {
    const q = window.quillmask;
    const f = q.frame();
    let cx = f.X0 + f.width * f.S / 2, cy = f.Y0 - f.height * f.S / 2;
    let w = f.width * f.S, h = f.height * f.S;
    const times = [];
    const step = async () => {
      const t = performance.now();
      await q.view(cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2);
      times.push(performance.now() - t);
    };
    // Ten steps in and ten out about the centre, then across, zoomed in.
    for (let i = 0; i < 10; i++) { w /= 1.5; h /= 1.5; await step(); }
    for (let i = 0; i < 10; i++) { w *= 1.5; h *= 1.5; await step(); }
    // Across along the longer side of the top cell, so that the view
    // stays over the layout.
    w /= 1.5 ** 5; h /= 1.5 ** 5;
    const e = q.extent(), wide = !e || e[2] - e[0] >= e[3] - e[1];
    for (let i = 0; i < 5; i++) {
      if (wide) cx += w / 3; else cy -= h / 3;
      await step();
    }
    return times;
  });
  const sorted = [...steps].sort((a, b) => a - b);
  const pct = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))].toFixed(1);
  console.log(`zoom steps in and out, then pans, ms each: ${steps.map((t) => t.toFixed(1)).join(' ')}`);
  console.log(`median ${pct(0.5)} ms, 90th percentile ${pct(0.9)} ms, max ${sorted[sorted.length - 1].toFixed(1)} ms`);
} finally {
  await browser.close();
}
