// Times an interactive view in headless Chromium (1200 x 900): opening it
// until ready, a fixed sequence of steps (ten zooms in by 2 from the whole
// chip, ten back out, ten pans by a tenth of the view, a layer off and on),
// each until complete, and the browser's memory after ready (every process
// of it, resident) and the JavaScript heap.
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
  await page.setViewport({ width: 1200, height: 900 });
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
  // The fixed sequence: from the whole chip ten zooms in by 2 about the
  // centre and ten back out, then ten pans by a tenth of the view across
  // the chip shown four times larger, then the first layer off and on.
  // Each step until the picture on screen is complete.
  const steps = await page.evaluate(async () => {
    const q = window.quillmask;
    const f = q.frame();
    let cx = f.X0 + f.width * f.S / 2, cy = f.Y0 - f.height * f.S / 2;
    let w = f.width * f.S, h = f.height * f.S;
    const out = [];
    const time = async (kind, go) => {
      const t = performance.now();
      await go();
      out.push({ kind, ms: performance.now() - t });
    };
    const view = () => q.view(cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2);
    for (let i = 0; i < 10; i++) { w /= 2; h /= 2; await time('zoom in', view); }
    for (let i = 0; i < 10; i++) { w *= 2; h *= 2; await time('zoom out', view); }
    w /= 4; h /= 4;
    await view();
    const e = q.extent(), wide = !e || e[2] - e[0] >= e[3] - e[1];
    cx -= wide ? w / 2 : 0; cy += wide ? 0 : h / 2;
    await view();
    for (let i = 0; i < 10; i++) {
      if (wide) cx += w / 10; else cy -= h / 10;
      await time('pan', view);
    }
    const layer = q.layers()[0];
    if (layer) {
      await time('layer off', () => q.setLayer(layer.name, false));
      await time('layer on', () => q.setLayer(layer.name, true));
    }
    return out;
  });
  const all = steps.map((s) => s.ms).sort((a, b) => a - b);
  const median = (v) => v[Math.floor((v.length - 1) / 2)];
  for (const kind of ['zoom in', 'zoom out', 'pan', 'layer off', 'layer on']) {
    const v = steps.filter((s) => s.kind === kind).map((s) => s.ms);
    if (v.length) console.log(`${kind}, ms each: ${v.map((t) => t.toFixed(1)).join(' ')}`);
  }
  console.log(`steps: median ${median(all).toFixed(1)} ms, max ${all[all.length - 1].toFixed(1)} ms, ` +
    `${all.filter((t) => t > 100).length} of ${all.length} over 100 ms`);
  const m2 = await page.metrics();
  console.log(`JS heap after the steps: ${(m2.JSHeapUsedSize / 1e6).toFixed(1)} MB used`);
} finally {
  await browser.close();
}
