// Times headless Chromium opening SVG files: for each file, a fresh page
// the size of the drawing loads it and takes a screenshot, `rounds` times
// in turn with the other files; prints the median seconds of each.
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
