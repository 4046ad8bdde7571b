// Profiles the first zooms of the fixed sequence: node prof_zoom.mjs VIEW.html [STEPS]
import { launchBrowser } from './browser.mjs';
import { pathToFileURL } from 'node:url';
const [file, n = '1', skip = '0'] = process.argv.slice(2);
const browser = await launchBrowser();
const page = await browser.newPage();
await page.setViewport({ width: 1200, height: 900 });
await page.goto(pathToFileURL(file).href, { timeout: 0 });
await page.evaluate(() => window.quillmask.ready);
const client = await page.createCDPSession();
await page.evaluate(async (skip) => {
  const q = window.quillmask, f = q.frame();
  window.st = { cx: f.X0 + f.width * f.S / 2, cy: f.Y0 - f.height * f.S / 2, w: f.width * f.S, h: f.height * f.S };
  for (let i = 0; i < skip; i++) { const s = window.st; s.w /= 2; s.h /= 2; await q.view(s.cx - s.w / 2, s.cy - s.h / 2, s.cx + s.w / 2, s.cy + s.h / 2); }
}, +skip);
await client.send('Profiler.enable');
await client.send('Profiler.setSamplingInterval', { interval: 200 });
await client.send('Profiler.start');
const ms = await page.evaluate(async (n) => {
  const q = window.quillmask, s = window.st, out = [];
  for (let i = 0; i < n; i++) { s.w /= 2; s.h /= 2; const t = performance.now(); await q.view(s.cx - s.w / 2, s.cy - s.h / 2, s.cx + s.w / 2, s.cy + s.h / 2); out.push(performance.now() - t); }
  return out;
}, +n);
const { profile } = await client.send('Profiler.stop');
console.log('steps ms', ms.map((x) => x.toFixed(1)).join(' '));
const self = new Map(), byId = new Map(profile.nodes.map((x) => [x.id, x]));
const dt = profile.timeDeltas; const counts = new Map();
profile.samples.forEach((id, i) => counts.set(id, (counts.get(id) || 0) + (dt[i] || 0)));
for (const [id, t] of counts) { const nd = byId.get(id); const k = `${nd.callFrame.functionName || '(anon)'}:${nd.callFrame.lineNumber}`; self.set(k, (self.get(k) || 0) + t); }
const tot = [...self.values()].reduce((a, b) => a + b, 0);
console.log('total sampled ms', (tot / 1000).toFixed(1));
for (const [k, t] of [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log((t / 1000).toFixed(1).padStart(8), k);
await browser.close();
