// Drives an interactive view in headless Chromium through its automation
// interface (window.quillmask) and checks what it shows:
//   node html_view.mjs VIEW.html 'PLAN'
// PLAN is JSON: { "viewport": [w, h], "steps": [ ... ] } with steps
//   { "op": "view", "box": [x1, y1, x2, y2] }           database units
//   { "op": "pick", "at": [x, y], "path": "TOP/A[1,0]/B", "layers": [..] }
//   { "op": "agree", "png": "file.png", "min": 0.97 }     the view and size of
//        the picture (its frame chunk), compared pixel by pixel; with
//        "pan": [u, v] the view comes there by a pan by those fractions of
//        its width and height (right and up)
//   { "op": "toggle", "layer": "name" }                   hides exactly that colour
//   { "op": "cells", "names": [..] }                      shown verbatim in the cell list
//   { "op": "screenshot", "file": "out.png", "controls": false }
//   { "op": "layer", "name": "two", "on": false }        switches an entry
//   { "op": "home" }        shows again the window of the first picture, from
//        the numbers frame() gave then, each a few units in the last place
//        off (as a box worked out again comes out)
//   { "op": "came", "kind": "recalled" }  the picture on screen came that
//        way (see lastPicture() in the viewer's api.js)
//   { "op": "switch", "name": "two", "on": false, "kind": "composed" }
//        switches an entry; the picture on screen is then the one drawn
//        afresh the plain way, pixel for pixel (with stamps off), and, with
//        "kind", came that way (see lastPicture() in the viewer's api.js)
//   { "op": "link" }        the address (its fragment) opened in a new page
//        shows the same view, with the same layers off
//   { "op": "plain" }       the view drawn the plain way (setShortcuts(false))
//        is the same as without stamps, pixel for pixel (the picture on
//        screen itself when stamps are off, however it came); stamps are
//        then as the steps before left them
//   { "op": "approximations", "on": false }  stamps off (or on again)
//   { "op": "pan", "by": [u, v] }  moves the view by fractions u, v of its
//        width and height (right and up), at the same scale
//   { "op": "zoom", "by": f, "at": [u, v] }  shows the top's extent scaled by
//        f (f > 1: smaller, f < 1: a part of it) about the point at
//        fractions u, v of it (its centre by default)
// Any request other than the file itself, any dialog, console error or
// page error fails the run. Prints what it measured; exit status 1 on a
// failed check.
import { launchBrowser } from './browser.mjs';
import { pathToFileURL } from 'node:url';
import { readFileSync } from 'node:fs';

const [file, specText] = process.argv.slice(2);
const plan = JSON.parse(specText || '{}');
const problems = [];
const fail = (msg) => { problems.push(msg); console.log(`FAIL: ${msg}`); };

// The size and the frame chunk of a picture.
function pngFrame(bytes) {
  const dv = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let o = 8, width = 0, height = 0, frame = null;
  while (o + 8 <= bytes.length) {
    const len = dv.getUint32(o), type = String.fromCharCode(...bytes.subarray(o + 4, o + 8));
    const body = bytes.subarray(o + 8, o + 8 + len);
    if (type === 'IHDR') { width = dv.getUint32(o + 8); height = dv.getUint32(o + 12); }
    if (type === 'tEXt') {
      const z = body.indexOf(0);
      const key = Buffer.from(body.subarray(0, z)).toString('latin1');
      if (key === 'quillmask:frame') frame = Buffer.from(body.subarray(z + 1)).toString('latin1').trim().split(/\s+/).map(Number);
    }
    o += 12 + len;
  }
  return { width, height, frame };
}

const browser = await launchBrowser();
let status = 0;
try {
  const page = await browser.newPage();
  const [w, h] = plan.viewport || [900, 700];
  await page.setViewport({ width: w, height: h });
  const url = pathToFileURL(file).href;
  page.on('console', (m) => { if (m.type() === 'error') fail(`console error: ${m.text()}`); });
  page.on('pageerror', (e) => fail(`page error: ${e.message}`));
  page.on('dialog', async (d) => { fail(`dialog: ${d.message()}`); await d.dismiss(); });
  await page.setRequestInterception(true);
  page.on('request', (r) => {
    if (r.url() === url || r.url().startsWith('data:')) r.continue();
    else { fail(`request: ${r.url().slice(0, 200)}`); r.abort(); }
  });
  const t0 = Date.now();
  await page.goto(url);
  await page.evaluate(() => window.quillmask.ready);
  console.log(`ready after ${Date.now() - t0} ms`);

  const home = await page.evaluate(() => window.quillmask.frame());
  // Whether stamps are on, as the steps left them (the plain way puts them
  // back so: a picture that came by a shortcut is then still on screen).
  let approximations = true;
  for (const step of plan.steps || []) {
    if (step.op === 'home') {
      await page.evaluate((f) => {
        const off = (v, k) => v + k * Math.abs(v) * Number.EPSILON;
        return window.quillmask.view(off(f.X0, 3), off(f.Y0 - f.height * f.S, -2), off(f.X0 + f.width * f.S, 2), off(f.Y0, -3));
      }, home);
    } else if (step.op === 'came') {
      const kind = await page.evaluate(() => window.quillmask.lastPicture());
      console.log(`the picture came ${kind}`);
      if (kind !== step.kind) fail(`the picture came ${kind}, not ${step.kind}`);
    } else if (step.op === 'view') {
      await page.evaluate((b) => window.quillmask.view(...b), step.box);
    } else if (step.op === 'zoom') {
      await page.evaluate((f, [u, v]) => {
        const [x0, y0, x1, y1] = window.quillmask.extent();
        const cx = x0 + (x1 - x0) * u, cy = y0 + (y1 - y0) * v, hw = (x1 - x0) * f / 2, hh = (y1 - y0) * f / 2;
        return window.quillmask.view(cx - hw, cy - hh, cx + hw, cy + hh);
      }, step.by, step.at || [0.5, 0.5]);
    } else if (step.op === 'pan') {
      // The window shown moved by fractions of its width and height (right
      // and up), at the same scale.
      await page.evaluate(([u, v]) => {
        const f = window.quillmask.frame(), w = f.width * f.S, h = f.height * f.S;
        const x0 = f.X0 + u * w, y1 = f.Y0 + v * h;
        return window.quillmask.view(x0, y1 - h, x0 + w, y1);
      }, step.by);
    } else if (step.op === 'pick') {
      const r = await page.evaluate((p) => window.quillmask.pick(...p), step.at);
      console.log(`pick ${JSON.stringify(step.at)}: ${r.path} [${r.layers.join(', ')}]`);
      if (step.path !== undefined && r.path !== step.path) fail(`pick ${JSON.stringify(step.at)}: ${r.path}, expected ${step.path}`);
      if (step.layers && JSON.stringify([...r.layers].sort()) !== JSON.stringify([...step.layers].sort()))
        fail(`pick layers ${JSON.stringify(step.at)}: ${r.layers}, expected ${step.layers}`);
    } else if (step.op === 'agree') {
      const bytes = readFileSync(step.png);
      const { width, height, frame } = pngFrame(new Uint8Array(bytes));
      if (!frame) { fail('no frame chunk in the picture'); continue; }
      const [S, X0, Y0] = frame;
      await page.setViewport({ width, height });
      await page.evaluate(() => window.quillmask.complete());
      if (step.pan) {
        // Shown first where a pan by fractions u, v of the window (right
        // and up) comes to it: the picture compared is the pan's.
        const [u, v] = step.pan, w = width * S, h = height * S;
        await page.evaluate((b) => window.quillmask.view(...b), [X0 - u * w, Y0 - h - v * h, X0 - u * w + w, Y0 - v * h]);
      }
      await page.evaluate((b) => window.quillmask.view(...b), [X0, Y0 - height * S, X0 + width * S, Y0]);
      const f = await page.evaluate(() => window.quillmask.frame());
      if (Math.abs(f.S - S) > 1e-9 * S || f.width !== width || f.height !== height)
        fail(`frame ${JSON.stringify(f)} differs from the picture's ${S} ${X0} ${Y0} ${width}x${height}`);
      if (step.save) {
        await page.evaluate(() => window.quillmask.showControls(false));
        await page.screenshot({ path: step.save });
        await page.evaluate(() => window.quillmask.showControls(true));
      }
      const r = await page.evaluate(async (b64, tol) => {
        const img = new Image();
        img.src = `data:image/png;base64,${b64}`;
        await img.decode();
        const c = document.createElement('canvas');
        c.width = img.width; c.height = img.height;
        const x = c.getContext('2d');
        x.drawImage(img, 0, 0);
        const a = x.getImageData(0, 0, c.width, c.height).data;
        const v = document.querySelector('.qm-canvas');
        const b = v.getContext('2d').getImageData(0, 0, v.width, v.height).data;
        const W = c.width, H = c.height;
        // Share of the pixels of p that q shows within one pixel.
        const within = (p, q) => {
          let ok = 0;
          for (let y = 0; y < H; y++) for (let xx = 0; xx < W; xx++) {
            const i = 4 * (y * W + xx);
            let hit = false;
            for (let dy = -1; dy <= 1 && !hit; dy++) for (let dx = -1; dx <= 1 && !hit; dx++) {
              const X = xx + dx, Y = y + dy;
              if (X < 0 || Y < 0 || X >= W || Y >= H) continue;
              const j = 4 * (Y * W + X);
              hit = Math.abs(p[i] - q[j]) <= tol && Math.abs(p[i + 1] - q[j + 1]) <= tol && Math.abs(p[i + 2] - q[j + 2]) <= tol;
            }
            if (hit) ok++;
          }
          return ok / (W * H);
        };
        return { viewInPicture: within(b, a), pictureInView: within(a, b) };
      }, bytes.toString('base64'), step.tol ?? 40);
      console.log(`agreement with ${step.png}: view in picture ${r.viewInPicture.toFixed(4)}, picture in view ${r.pictureInView.toFixed(4)}`);
      const min = step.min ?? 0.97;
      if (r.viewInPicture < min || r.pictureInView < min) fail(`agreement below ${min}`);
    } else if (step.op === 'toggle') {
      const layers = await page.evaluate(() => window.quillmask.layers());
      const e = layers.find((l) => l.name === step.layer);
      if (!e) { fail(`no layer ${step.layer}`); continue; }
      const rgb = e.color.match(/\d+/g).map(Number);
      const shared = layers.some((l) => l.name !== e.name && l.on && l.color === e.color);
      const { changed, wrong, left, had } = await page.evaluate(async (name, rgb) => {
        const c = document.querySelector('.qm-canvas');
        const grab = () => c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        const before = grab();
        await window.quillmask.setLayer(name, false);
        const after = grab();
        let changed = 0, wrong = 0, left = 0, had = 0;
        const is = (p, i) => p[i] === rgb[0] && p[i + 1] === rgb[1] && p[i + 2] === rgb[2];
        for (let i = 0; i < before.length; i += 4) {
          if (is(before, i)) had++;
          if (is(after, i)) left++;
          if (before[i] !== after[i] || before[i + 1] !== after[i + 1] || before[i + 2] !== after[i + 2]) {
            changed++;
            if (!is(before, i)) wrong++;
          }
        }
        return { changed, wrong, left, had };
      }, step.layer, rgb);
      console.log(`toggle ${step.layer}: ${had} pixels of its colour, ${changed} changed, ${wrong} of another colour, ${left} left`);
      if (!had) fail(`layer ${step.layer} shows nothing to hide`);
      // Only pixels of that colour change (antialiased edges of texts and
      // slanted hatch lines drawn above blend with what lies below: a few
      // are let through).
      if (wrong > changed * 0.05) fail(`hiding ${step.layer} changed ${wrong} pixels of other colours`);
      if (!shared && left > had * 0.001) fail(`${left} pixels keep the colour of ${step.layer}`);
      await page.evaluate((n) => window.quillmask.setLayer(n, true), step.layer);
    } else if (step.op === 'cells') {
      const names = await page.evaluate(() => [...document.querySelectorAll('.qm-cell .qm-name')].map((e) => e.textContent));
      for (const n of step.names) if (!names.includes(n)) fail(`cell list lacks ${JSON.stringify(n)}: ${JSON.stringify(names)}`);
      const title = await page.title();
      console.log(`cells: ${JSON.stringify(names)}; title ${JSON.stringify(title)}`);
    } else if (step.op === 'approximations') {
      approximations = !!step.on;
      await page.evaluate((on) => window.quillmask.setApproximations(on), approximations);
    } else if (step.op === 'layer') {
      await page.evaluate((n, on) => window.quillmask.setLayer(n, on), step.name, step.on);
    } else if (step.op === 'switch') {
      const r = await page.evaluate(async (name, on) => {
        const q = window.quillmask;
        const c = document.querySelector('.qm-canvas');
        const grab = () => c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        await q.setLayer(name, on);
        const kind = q.lastPicture(), shown = grab();
        await q.setShortcuts(false);
        const plain = grab();
        await q.setShortcuts(true);
        let differ = 0, white = 0;
        for (let i = 0; i < shown.length; i += 4) {
          if (shown[i] !== plain[i] || shown[i + 1] !== plain[i + 1] || shown[i + 2] !== plain[i + 2]) differ++;
          if (plain[i] === 255 && plain[i + 1] === 255 && plain[i + 2] === 255) white++;
        }
        return { kind, differ, drawn: shown.length / 4 - white };
      }, step.name, step.on);
      console.log(`switch ${step.name} ${step.on ? 'on' : 'off'}: ${r.kind}, ${r.drawn} pixels drawn, ${r.differ} differ from the plain way`);
      if (r.differ) fail(`after switching ${step.name} the plain way differs in ${r.differ} pixels`);
      if (!r.drawn) fail('nothing drawn');
      if (step.kind && r.kind !== step.kind) fail(`the picture after switching ${step.name} came ${r.kind}, not ${step.kind}`);
    } else if (step.op === 'link') {
      // The fragment follows the view once it has settled.
      await page.evaluate(() => new Promise((r) => setTimeout(r, 600)));
      const href = page.url();
      const want = await page.evaluate(() => ({ f: window.quillmask.frame(), l: window.quillmask.layers() }));
      const other = await browser.newPage();
      await other.setViewport(page.viewport());
      await other.goto(href);
      await other.evaluate(() => window.quillmask.ready);
      const got = await other.evaluate(() => ({ f: window.quillmask.frame(), l: window.quillmask.layers() }));
      await other.close();
      const near = (a, b) => Math.abs(a - b) <= 1e-6 * Math.max(Math.abs(a), Math.abs(b), want.f.S);
      console.log(`link ${href.slice(href.indexOf('#'))}: S ${got.f.S}, X0 ${got.f.X0}, Y0 ${got.f.Y0}`);
      if (!near(got.f.S, want.f.S) || !near(got.f.X0, want.f.X0) || !near(got.f.Y0, want.f.Y0))
        fail(`the link shows ${JSON.stringify(got.f)}, not ${JSON.stringify(want.f)}`);
      if (JSON.stringify(got.l) !== JSON.stringify(want.l)) fail(`the link's layers ${JSON.stringify(got.l)}`);
    } else if (step.op === 'plain') {
      const r = await page.evaluate(async (approximations) => {
        const c = document.querySelector('.qm-canvas');
        const grab = () => c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        await window.quillmask.complete();
        // The exact shortcuts against the plain way (stamps may move a
        // pixel: they are held to the picture by the agreement steps).
        await window.quillmask.setApproximations(false);
        const fast = grab();
        await window.quillmask.setShortcuts(false);
        const plain = grab();
        await window.quillmask.setShortcuts(true);
        await window.quillmask.setApproximations(approximations);
        let differ = 0, white = 0;
        for (let i = 0; i < fast.length; i += 4) {
          if (fast[i] !== plain[i] || fast[i + 1] !== plain[i + 1] || fast[i + 2] !== plain[i + 2]) differ++;
          if (plain[i] === 255 && plain[i + 1] === 255 && plain[i + 2] === 255) white++;
        }
        return { differ, drawn: fast.length / 4 - white };
      }, approximations);
      console.log(`plain way: ${r.drawn} pixels drawn, ${r.differ} differ`);
      if (r.differ) fail(`the plain way differs in ${r.differ} pixels`);
      if (!r.drawn) fail('nothing drawn');
    } else if (step.op === 'screenshot') {
      await page.evaluate((on) => window.quillmask.showControls(on), !!step.controls);
      await page.screenshot({ path: step.file });
      await page.evaluate(() => window.quillmask.showControls(true));
    }
  }
} catch (e) {
  fail(`exception: ${e && e.stack ? e.stack : e}`);
} finally {
  await browser.close();
}
if (problems.length) status = 1;
process.exit(status);
