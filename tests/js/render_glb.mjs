// Renders a binary glTF model with three.js in headless Chromium.
//   node render_glb.mjs MODEL.glb OUT.png [options]
// Options:
//   --size W H            picture size in pixels (default 800 600)
//   --top X0 Y0 X1 Y1     seen from straight above with an orthographic
//                         camera showing that window of the layout (in the
//                         model's units, layout axes: y up in the picture),
//                         unlit, white materials on black: a silhouette
//   --layer NAME          with --top: only the solids of that material
//   --view                a lit perspective view of the whole model from
//                         the south-west, on a light background
// Prints the number of meshes it drew, the time the load took and the time
// from opening the page to the picture drawn: the page reads the model
// file as a viewer would, and the picture counts as drawn once its pixels
// can be read (reading them all back for the PNG comes after, apart).
import { writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { launchBrowser } from './browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
if (args.length < 2) {
  console.error('usage: node render_glb.mjs MODEL.glb OUT.png [--size W H] [--top X0 Y0 X1 Y1 [--layer NAME]] [--view]');
  process.exit(2);
}
const [model, out] = args;
const opts = { size: [800, 600], top: null, layer: null, view: false };
for (let i = 2; i < args.length; ++i) {
  if (args[i] === '--size') opts.size = [Number(args[++i]), Number(args[++i])];
  else if (args[i] === '--top') opts.top = [1, 2, 3, 4].map(() => Number(args[++i]));
  else if (args[i] === '--layer') opts.layer = args[++i];
  else if (args[i] === '--view') opts.view = true;
  else { console.error(`unknown option ${args[i]}`); process.exit(2); }
}

const three = pathToFileURL(join(here, 'node_modules/three/build/three.module.js')).href;
const addons = pathToFileURL(join(here, 'node_modules/three/examples/jsm/')).href;
const page = `<!DOCTYPE html><html><head><meta charset="utf-8">
<style>html,body{margin:0;padding:0;overflow:hidden;background:#000}</style>
<script type="importmap">{"imports":{"three":"${three}","three/addons/":"${addons}"}}</script>
<script type="module">
import * as THREE from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
// The model file next to the page, as an ArrayBuffer.
function readModel(name) {
  return new Promise((ok, fail) => {
    const xhr = new XMLHttpRequest();
    xhr.open('GET', name);
    xhr.responseType = 'arraybuffer';
    xhr.onload = () => (xhr.response ? ok(xhr.response) : fail(new Error('no model')));
    xhr.onerror = () => fail(new Error('the model could not be read'));
    xhr.send();
  });
}
window.render = async (name, opts) => {
  const t0 = performance.now();
  const bytes = await readModel(name);
  const gltf = await new Promise((ok, fail) => new GLTFLoader().parse(bytes, '', ok, fail));
  const loadMs = performance.now() - t0;
  const [w, h] = opts.size;
  const renderer = new THREE.WebGLRenderer({ antialias: !opts.top, preserveDrawingBuffer: true });
  renderer.setPixelRatio(1);
  renderer.setSize(w, h);
  document.body.appendChild(renderer.domElement);
  const scene = gltf.scene;
  let meshes = 0;
  if (opts.top) {
    renderer.setClearColor(0x000000, 1);
    const white = new THREE.MeshBasicMaterial({ color: 0xffffff });
    // Other layers get a material that draws nothing: hiding the object
    // would hide the placements below it too (a node's own mesh and its
    // children).
    const none = new THREE.MeshBasicMaterial({ visible: false });
    scene.traverse((o) => {
      if (!o.isMesh) return;
      const show = !opts.layer || o.material.name === opts.layer;
      o.material = show ? white : none;
      meshes += show;
    });
    const [x0, y0, x1, y1] = opts.top;
    // From above: y up in the picture is the layout's y, the model's -z.
    const cam = new THREE.OrthographicCamera(x0, x1, y1, y0, -1e6, 1e6);
    cam.up.set(0, 0, -1);
    cam.position.set(0, 1000, 0);
    cam.lookAt(0, 0, 0);
    renderer.render(scene, cam);
  } else {
    renderer.setClearColor(0xf4f4f0, 1);
    scene.traverse((o) => { if (o.isMesh) ++meshes; });
    const box = new THREE.Box3().setFromObject(scene);
    const c = box.getCenter(new THREE.Vector3());
    const size = box.getSize(new THREE.Vector3());
    const r = Math.max(size.x, size.z, size.y * 4) * 0.8;
    // The heights are small against the width: shown five times as high.
    scene.scale.y *= 5;
    const cam = new THREE.PerspectiveCamera(35, w / h, r / 100, r * 10);
    cam.position.set(c.x - 0.55 * r, c.y + 0.9 * r, c.z + 1.1 * r);
    cam.lookAt(c.x, c.y, c.z);
    scene.add(new THREE.HemisphereLight(0xffffff, 0x606060, 2.2));
    const sun = new THREE.DirectionalLight(0xffffff, 2.0);
    sun.position.set(c.x - r, c.y + 2 * r, c.z + 0.5 * r);
    sun.target.position.copy(c);
    scene.add(sun, sun.target);
    renderer.render(scene, cam);
  }
  // Drawn: one pixel read back waits for the whole picture.
  const gl = renderer.getContext();
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
  window.drawnAt = Date.now();
  return { png: renderer.domElement.toDataURL('image/png'), meshes, loadMs, drawnAt: window.drawnAt };
};
window.ready = true;
</script></head><body></body></html>`;

const dir = dirname(model.startsWith('/') ? model : join(process.cwd(), model));
const pagePath = join(dir, `.render-${process.pid}.html`);
writeFileSync(pagePath, page);
const browser = await launchBrowser(['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist']);
let status = 0;
try {
  const tab = await browser.newPage();
  const problems = [];
  tab.on('pageerror', (e) => problems.push(String(e)));
  tab.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
  await tab.setViewport({ width: opts.size[0], height: opts.size[1] });
  const opened = Date.now();
  await tab.goto(pathToFileURL(pagePath).href);
  await tab.waitForFunction('window.ready === true', { timeout: 30000 });
  const r = await tab.evaluate((n, o) => window.render(n, o), encodeURIComponent(basename(model)), opts);
  writeFileSync(out, Buffer.from(r.png.split(',')[1], 'base64'));
  console.log(`meshes ${r.meshes} load ${r.loadMs.toFixed(0)} ms, drawn ${r.drawnAt - opened} ms after opening`);
  if (problems.length) {
    console.log(problems.join('\n'));
    status = 1;
  }
} catch (e) {
  console.log(`render failed: ${e}`);
  status = 1;
} finally {
  await browser.close();
  try { (await import('node:fs')).rmSync(pagePath); } catch { /* already gone */ }
}
process.exit(status);
