// How far an SVG drawing agrees with the PNG picture of the same library:
// headless Chromium shows the SVG placed on the picture's frame (its
// quillmask:frame chunk, the SVG's view box and root transform), and each
// picture's pixels are looked for in the other within one pixel.
//   node bench/svg_agree.mjs DRAWING.svg PICTURE.png
// Prints the share of the picture's pixels the browser shows and the share
// of the browser's the picture shows.
import { readFileSync, writeFileSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchBrowser } from '../tests/js/browser.mjs';

const [svgFile, pngFile] = process.argv.slice(2).map((f) => resolve(f));

// The size and frame chunk (S X0 Y0) of the picture.
function frameOf(bytes) {
  let o = 8, width = 0, height = 0, frame = null;
  while (o + 8 <= bytes.length) {
    const len = bytes.readUInt32BE(o), type = bytes.toString('latin1', o + 4, o + 8);
    if (type === 'IHDR') { width = bytes.readUInt32BE(o + 8); height = bytes.readUInt32BE(o + 12); }
    if (type === 'tEXt') {
      const body = bytes.subarray(o + 8, o + 8 + len), z = body.indexOf(0);
      if (body.toString('latin1', 0, z) === 'quillmask:frame') frame = body.toString('latin1', z + 1).trim().split(/\s+/).map(Number);
    }
    o += 12 + len;
  }
  return { width, height, frame };
}

const png = readFileSync(pngFile);
const { width, height, frame } = frameOf(png);
if (!frame) throw new Error(`${pngFile}: no frame chunk`);
const [S, X0, Y0] = frame;
const text = readFileSync(svgFile, 'latin1');
const [, , vw, vh] = /viewBox="([^"]+)"/.exec(text.slice(0, 4096))[1].split(/\s+/).map(Number);
// The root frame follows the definitions.
const root = text.slice(Math.max(0, text.lastIndexOf('</defs>')));
const [tx, ty] = /<g transform="matrix\(1 0 0 -1 ([^ ]+) ([^)]+)\)"/.exec(root).slice(1).map(Number);
const page = join(dirname(svgFile), `.agree-${process.pid}.html`);
writeFileSync(page, `<!DOCTYPE html><html><body style="margin:0;background:#fff"><img src="${pathToFileURL(svgFile).href}"
 style="position:absolute;left:${(-X0 - tx) / S}px;top:${(Y0 - ty) / S}px;width:${vw / S}px;height:${vh / S}px"></body></html>`);
const browser = await launchBrowser();
try {
  const tab = await browser.newPage();
  await tab.setViewport({ width, height });
  await tab.goto(pathToFileURL(page).href, { waitUntil: 'load', timeout: 0 });
  const shot = await tab.screenshot({ type: 'png' });
  const r = await tab.evaluate(async (a64, b64) => {
    const pixels = async (b) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b}`;
      await img.decode();
      const c = new OffscreenCanvas(img.width, img.height);
      const x = c.getContext('2d');
      x.drawImage(img, 0, 0);
      return new Uint32Array(x.getImageData(0, 0, img.width, img.height).data.buffer);
    };
    const a = await pixels(a64), b = await pixels(b64);
    const W = innerWidth, H = innerHeight;
    // Colours alike: each channel within 24 (the browser smooths edges).
    const alike = (u, v) => Math.abs((u & 255) - (v & 255)) <= 24 && Math.abs(((u >> 8) & 255) - ((v >> 8) & 255)) <= 24 &&
      Math.abs(((u >> 16) & 255) - ((v >> 16) & 255)) <= 24;
    // The share of p's pixels whose colour q has at the same place or next to it.
    const shown = (p, q) => {
      let ok = 0;
      for (let y = 0; y < H; y++)
        for (let x = 0; x < W; x++) {
          const v = p[y * W + x];
          let hit = false;
          for (let yy = Math.max(0, y - 1); yy <= Math.min(H - 1, y + 1) && !hit; yy++)
            for (let xx = Math.max(0, x - 1); xx <= Math.min(W - 1, x + 1) && !hit; xx++) hit = alike(q[yy * W + xx], v);
          ok += hit;
        }
      return ok / (W * H);
    };
    return { pictureShown: shown(a, b), browserShown: shown(b, a) };
  }, png.toString('base64'), Buffer.from(shot).toString('base64'));
  console.log(`agreement: the picture's pixels in the browser's ${r.pictureShown.toFixed(4)},` +
    ` the browser's in the picture ${r.browserShown.toFixed(4)} (${width} x ${height})`);
} finally {
  await browser.close();
  rmSync(page, { force: true });
}
