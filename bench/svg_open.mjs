// Times headless Chromium opening SVG files: for each file, a fresh page
// the size of the drawing loads it and takes a screenshot, `rounds` times
// in turn with the other files; prints the median seconds of each, and
// first the browser's own start-up.
//   node bench/svg_open.mjs ROUNDS FILE.svg...
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { launchBrowser } from '../tests/js/browser.mjs';

const [rounds, ...files] = process.argv.slice(2);
const sizeOf = (file) => {
  const head = readFileSync(file, { encoding: 'latin1' }).slice(0, 4096);
  const w = /<svg[^>]*\swidth="([0-9.]+)"/.exec(head), h = /<svg[^>]*\sheight="([0-9.]+)"/.exec(head);
  return { width: Math.round(w ? Number(w[1]) : 1200), height: Math.round(h ? Number(h[1]) : 1200) };
};
// Chromium's start-up, the peer's fixed cost: launch, a blank page, a
// screenshot (median of three).
const starts = [];
for (let r = 0; r < 3; ++r) {
  const t0 = performance.now();
  const b = await launchBrowser();
  const p = await b.newPage();
  await p.goto('about:blank');
  await p.screenshot({ type: 'png' });
  starts.push((performance.now() - t0) / 1000);
  await b.close();
}
starts.sort((a, b) => a - b);
console.log(`Chromium start-up (launch, blank page, screenshot): ${starts[1].toFixed(2)} s (median of 3)`);
const browser = await launchBrowser();
const times = files.map(() => []);
for (let r = 0; r < Number(rounds); ++r) {
  for (let k = 0; k < files.length; ++k) {
    const page = await browser.newPage();
    await page.setViewport(sizeOf(files[k]));
    const t0 = performance.now();
    await page.goto('file://' + resolve(files[k]), { waitUntil: 'load', timeout: 600000 });
    await page.screenshot({ type: 'png' });
    times[k].push((performance.now() - t0) / 1000);
    await page.close();
  }
}
await browser.close();
for (let k = 0; k < files.length; ++k) {
  const t = times[k].slice().sort((a, b) => a - b);
  console.log(`${files[k]}: ${t[Math.floor(t.length / 2)].toFixed(2)} s (median of ${t.length}: ${t.map((x) => x.toFixed(2)).join(' ')})`);
}
