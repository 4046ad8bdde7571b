// Times an interactive view in headless Chromium: opening it until ready,
// twenty zoom steps towards the centre then a pan, each until complete,
// and the browser's memory after ready. Prints raw figures.
//   node html_bench.mjs VIEW.html
import { launchBrowser } from './browser.mjs';
import { pathToFileURL } from 'node:url';

const [file] = process.argv.slice(2);
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1200, height: 800 });
  const t0 = Date.now();
  await page.goto(pathToFileURL(file).href, { timeout: 0 });
  await page.evaluate(() => window.quillmask.ready);
  console.log(`open until ready: ${((Date.now() - t0) / 1000).toFixed(3)} s`);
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
    for (let i = 0; i < 20; i++) {
      w /= 1.5; h /= 1.5;
      const t = performance.now();
      await q.view(cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2);
      times.push(performance.now() - t);
    }
    cx += w / 3;
    const t = performance.now();
    await q.view(cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2);
    times.push(performance.now() - t);
    return times;
  });
  const sorted = [...steps].sort((a, b) => a - b);
  const pct = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))].toFixed(1);
  console.log(`zoom steps then a pan, ms each: ${steps.map((t) => t.toFixed(1)).join(' ')}`);
  console.log(`median ${pct(0.5)} ms, 90th percentile ${pct(0.9)} ms, max ${sorted[sorted.length - 1].toFixed(1)} ms`);
} finally {
  await browser.close();
}
