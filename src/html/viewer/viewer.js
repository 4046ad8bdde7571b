// The viewer: the view (centre, database units per CSS pixel), the
// drawing drawn in slices into a back canvas and shown when complete, the
// input (drag, wheel, pinch, keys, clicks), the panels and the view kept in
// the address's fragment.

import { SLICE } from './budget.js';
import { pathText, pick, placements } from './pick.js';
import { PictureStore } from './picture.js';
import { Render, deviceMatrix } from './render.js';
import { StampStore } from './stamp.js';
import { compose, placeBox } from './transform.js';
import { cellPanel, el, formatMicrons, layerPanel, niceMicrons } from './ui.js';

// How often a drawing that takes long shows how far it got (ms).
const PROGRESS_MS = 250;
// How long a view stays before the fragment follows it.
const FRAGMENT_MS = 250;

// Whether input may be waiting for the page: true unless the browser says
// none is (navigator.scheduling.isInputPending, where offered).
function inputMayWait() {
  const s = typeof navigator !== 'undefined' ? navigator.scheduling : undefined;
  return !s || typeof s.isInputPending !== 'function' || s.isInputPending({ includeContinuous: true });
}

export class Viewer {
  constructor(data) {
    this.data = data;
    document.title = data.structs.length ? data.structs[data.top].name : 'quillmask';
    this.root = el('div', 'qm-root');
    this.canvas = el('canvas', 'qm-canvas');
    this.overlay = el('canvas', 'qm-overlay');
    this.root.append(this.canvas, this.overlay);
    this.controls = el('div', 'qm-controls');
    this.readout = el('div', 'qm-panel qm-readout');
    this.readPos = el('div', 'qm-pos', ' ');
    this.readLayers = el('div', 'qm-at-layers', ' ');
    this.readPath = el('div', 'qm-at-path', ' ');
    this.readout.append(this.readPos, this.readLayers, this.readPath);
    this.readout.hidden = true;  // until the pointer is over the drawing
    this.info = el('div', 'qm-panel qm-info');
    this.info.hidden = true;
    this.busy = el('div', 'qm-busy', 'drawing\u2026');
    this.busy.hidden = true;
    this.scale = el('div', 'qm-scale');
    this.scaleBar = el('div', 'qm-scale-bar');
    this.scaleText = el('span', '', '');
    this.scale.append(this.scaleBar, this.scaleText);
    this.layerPanel = layerPanel(this);
    this.cellPanel = cellPanel(this);
    const side = el('div', 'qm-side');
    side.append(this.layerPanel, this.cellPanel);
    this.controls.append(side, this.readout, this.info, this.busy, this.scale);
    this.root.append(this.controls);
    document.body.append(this.root);
    this.back = document.createElement('canvas');
    this.selection = null;   // {path, m, k}
    this.highlights = [];    // transforms of the chosen cell's placements
    this.job = null;
    this.lastKind = null;  // how the picture on screen came (see api.js)
    this.exact = null;     // a view a pan came to, with its transform (see view())
    this.keep = {};          // what one drawing keeps for the next (see Render)
    this.pictures = new PictureStore();  // the last complete picture, for pans
    this.shortcuts = true;   // false: drawn the plain way (the same picture, slower)
    // Small structures placed many times laid as stamps (stamp.js): the
    // picture may differ from the exact one by a pixel along shapes' edges.
    this.approximations = true;
    this.stamps = new StampStore(data);
    this.waiters = [];
    this.shown = null;       // the view on screen, complete
    // The next slice of drawing runs from a message to ourselves: it
    // waits behind pending input like a timer would, without the few
    // milliseconds browsers hold back repeated timers.
    this.slices = new MessageChannel();
    this.slices.port1.onmessage = () => this.work();
    this.resize();
    this.fit();
    this.readFragment();
    this.bind();
  }

  // ---- the view ----
  size() {
    const r = this.root.getBoundingClientRect();
    return { W: Math.max(1, Math.round(r.width)), H: Math.max(1, Math.round(r.height)) };
  }

  resize() {
    const { W, H } = this.size();
    const dpr = window.devicePixelRatio || 1;
    this.W = W; this.H = H; this.dpr = dpr;
    for (const c of [this.canvas, this.overlay]) {
      c.width = Math.round(W * dpr);
      c.height = Math.round(H * dpr);
      c.style.width = `${W}px`;
      c.style.height = `${H}px`;
    }
  }

  box() {
    const s = this.data.structs[this.data.top];
    return s && s.box[0] <= s.box[2] ? s.box : [0, 0, 1000, 1000];
  }

  // Shows x1..x2 by y1..y2 (database units) whole, centred.
  setWindow(x1, y1, x2, y2, margin = 0) {
    // The page may have changed size since the last resize event came.
    const now = this.size();
    if (now.W !== this.W || now.H !== this.H || (window.devicePixelRatio || 1) !== this.dpr) this.resize();
    const w = Math.abs(x2 - x1), h = Math.abs(y2 - y1);
    const longer = Math.max(w, h) || 1000;
    const m = margin * longer;
    let S = Math.max((w + 2 * m) / this.W, (h + 2 * m) / this.H);
    if (!(S > 0) || !isFinite(S)) S = 1;
    // A window of the same size as the one shown is a pan: at the same scale.
    if (Math.abs(S - this.S) <= 1e-9 * this.S) S = this.S;
    this.cx = (x1 + x2) / 2;
    this.cy = (y1 + y2) / 2;
    this.S = S;
    this.redraw();
  }

  fit() {
    const b = this.box();
    this.setWindow(b[0], b[1], b[2], b[3], 0.02);
  }

  view() {
    const v = { cx: this.cx, cy: this.cy, S: this.S, W: this.W, H: this.H, dpr: this.dpr };
    // The transform a pan came to this view with (see deviceMatrix()).
    const e = this.exact;
    if (e && e.cx === v.cx && e.cy === v.cy && e.S === v.S && e.W === v.W && e.H === v.H && e.dpr === v.dpr) {
      v.tx = e.tx;
      v.ty = e.ty;
    }
    return v;
  }

  toWorld(px, py) {
    return [this.cx + (px - this.W / 2) * this.S, this.cy - (py - this.H / 2) * this.S];
  }

  zoomAt(px, py, f) {
    const [x, y] = this.toWorld(px, py);
    this.S /= f;
    this.cx = x - (px - this.W / 2) * this.S;
    this.cy = y + (py - this.H / 2) * this.S;
    this.redraw();
  }

  pan(dx, dy) {
    this.cx -= dx * this.S;
    this.cy += dy * this.S;
    this.redraw();
  }

  // ---- drawing ----
  redraw() {
    this.back.width = this.canvas.width;
    this.back.height = this.canvas.height;
    const job = {
      data: this.data, ctx: this.back.getContext('2d'), view: this.view(), keep: this.keep, shortcuts: this.shortcuts,
      stamps: this.shortcuts && this.approximations ? this.stamps : null,
    };
    // A view shown before is put back; a layer switched at the same view is
    // composed from what the last picture kept; a pan reuses the last
    // picture (drawn the same way) and draws the strips that came into view.
    this.job = (this.shortcuts && this.pictures.reuse(job)) || new Render(job);
    // (A pan's or a recalled view may lie within rounding of the one asked:
    // it is the one shown.)
    const shown = this.job.view;
    if (shown !== job.view) {
      this.cx = shown.cx;
      this.cy = shown.cy;
      this.S = shown.S;
    }
    if (shown.tx !== undefined) this.exact = { ...shown };
    this.jobStart = performance.now();
    this.busy.hidden = false;
    this.busy.textContent = 'drawing\u2026';
    this.drawOverlay();
    this.showPreview();
    if (!this.scheduled) {
      this.scheduled = true;
      this.slices.port2.postMessage(0);
    }
  }

  // The last complete picture moved to the new view, until the new one is ready.
  showPreview() {
    const ctx = this.canvas.getContext('2d');
    const v = this.view(), p = this.shown;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, this.canvas.width, this.canvas.height);
    if (!p || !this.last) return;
    const f = p.S / v.S;
    const dx = ((p.cx - p.W * p.S / 2) - (v.cx - v.W * v.S / 2)) / v.S;
    const dy = ((v.cy + v.H * v.S / 2) - (p.cy + p.H * p.S / 2)) / v.S;
    ctx.drawImage(this.last, dx * v.dpr, dy * v.dpr, this.last.width * f, this.last.height * f);
  }

  work() {
    this.scheduled = false;
    const job = this.job;
    if (!job) return;
    // Slices back to back while no input waits (where the browser tells),
    // up to SLICE.longest: the page answers as soon, and draws with fewer
    // frames shown between the slices.
    const start = performance.now();
    let done = false;
    for (;;) {
      done = job.run(performance.now() + SLICE.ms);
      if (done || job !== this.job || performance.now() - start >= SLICE.longest || inputMayWait()) break;
    }
    if (job !== this.job) return;
    const ctx = this.canvas.getContext('2d');
    if (done) {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.drawImage(this.back, 0, 0);
      this.pictures.remember(this.data, job.view, job.shortcuts, job.stamps, job.pixels(), job.layerBits ? job.layerBits() : null);
      this.lastKind = job.kind;
      // Keep the complete picture for the previews to come.
      [this.last, this.back] = [this.back, this.last || document.createElement('canvas')];
      this.shown = job.view;
      this.job = null;
      this.busy.hidden = true;
      this.updateScale();
      this.fragmentSoon();
      const w = this.waiters;
      this.waiters = [];
      for (const f of w) f();
      return;
    }
    // A long drawing shows how far it got, now and then (each showing
    // costs a picture's worth of pixels).
    const now = performance.now();
    if (now - this.jobStart > 300 && !(now - this.lastShown < PROGRESS_MS)) {
      this.lastShown = now;
      job.present();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.drawImage(this.back, 0, 0);
    }
    this.busy.textContent = `drawing\u2026 ${Math.round(job.progress() * 100)}%`;
    this.scheduled = true;
    this.slices.port2.postMessage(0);
  }

  complete() {
    if (!this.job) return Promise.resolve();
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  updateScale() {
    const umPerPx = this.S / this.data.perMicron;
    const um = niceMicrons(umPerPx * 100);
    this.scaleBar.style.width = `${um / umPerPx}px`;
    this.scaleText.textContent = formatMicrons(um);
  }

  drawOverlay() {
    const ctx = this.overlay.getContext('2d');
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, this.overlay.width, this.overlay.height);
    const M = deviceMatrix(this.view());
    const outline = (m, box, colour, width) => {
      if (box[0] > box[2]) return;
      const mm = compose(M, m);
      ctx.beginPath();
      const pts = [[box[0], box[1]], [box[2], box[1]], [box[2], box[3]], [box[0], box[3]]];
      pts.forEach(([x, y], i) => {
        const u = mm[0] * x + mm[1] * y + mm[2], v = mm[3] * x + mm[4] * y + mm[5];
        if (i === 0) ctx.moveTo(u, v); else ctx.lineTo(u, v);
      });
      ctx.closePath();
      ctx.strokeStyle = colour;
      ctx.lineWidth = width * this.dpr;
      ctx.stroke();
    };
    for (const h of this.highlights) outline(h.m, this.data.structs[h.k].box, '#ff00ff', 2);
    if (this.selection) outline(this.selection.m, this.data.structs[this.selection.k].box, '#00c8ff', 3);
  }

  // ---- layers ----
  setEntry(e, on) {
    e.on = on;
    this.layerPanel.sync();
    this.redraw();
  }

  setAll(on) {
    for (const e of this.data.entries) if (!e.hidden) e.on = on;
    this.layerPanel.sync();
    this.redraw();
  }

  // ---- picking and selection ----
  pickAt(x, y, tol = 0) {
    const r = pick(this.data, x, y, tol);
    const names = [];
    for (const e of this.data.entries)
      if (!e.hidden && e.on && r.layers.has(e.gdsno) && !names.includes(e.name)) names.push(e.name);
    return { path: r.path, text: pathText(r.path), layers: names };
  }

  select(x, y) {
    const r = this.pickAt(x, y, this.S);
    if (r.path.length < 2) { this.clearSelection(); return; }
    let m = [1, 0, 0, 0, 1, 0];
    for (const p of r.path.slice(1)) m = compose(m, p.transform);
    const last = r.path[r.path.length - 1];
    this.selection = { k: last.k, m, path: r.path };
    this.info.textContent = '';
    const t = last.transform;
    const angle = Math.atan2(t[3], t[0]) * 180 / Math.PI;
    const mag = Math.hypot(t[0], t[3]);
    const mirror = t[0] * t[4] - t[1] * t[3] < 0;
    const um = (v) => (v / this.data.perMicron).toFixed(3);
    this.info.append(
      el('div', 'qm-info-name', last.name),
      el('div', '', pathText(r.path)),
      el('div', '', `at (${um(t[2])}, ${um(t[5])}) \u00b5m, angle ${+angle.toFixed(3)}\u00b0, magnification ${+mag.toPrecision(6)}${mirror ? ', mirrored' : ''}`));
    if (last.col !== undefined) this.info.append(el('div', '', `array member column ${last.col}, row ${last.row}`));
    this.info.hidden = false;
    this.drawOverlay();
  }

  clearSelection() {
    this.selection = null;
    this.highlights = [];
    this.info.hidden = true;
    for (const li of this.cellPanel.querySelectorAll('.qm-chosen')) li.classList.remove('qm-chosen');
    this.drawOverlay();
  }

  chooseCell(k) {
    const found = placements(this.data, k, 10000);
    this.highlights = found.map((m) => ({ k, m }));
    for (const li of this.cellPanel.querySelectorAll('.qm-cell'))
      li.classList.toggle('qm-chosen', li.dataset.k === String(k));
    if (found.length) {
      const b = placeBox(found[0], this.data.structs[k].box);
      if (b[0] <= b[2]) this.setWindow(b[0], b[1], b[2], b[3], 0.25);
    }
    this.drawOverlay();
  }

  // ---- the fragment: #x=..&y=..&s=..&off=name,name ----
  // The fragment is written once the view has settled for a moment:
  // browsers take time over each history entry written, and some refuse
  // more than about a hundred in half a minute.
  fragmentSoon() {
    clearTimeout(this.fragmentTimer);
    this.fragmentTimer = setTimeout(() => this.writeFragment(), FRAGMENT_MS);
  }

  writeFragment() {
    const off = this.data.entries.filter((e) => !e.hidden && !e.on).map((e) => encodeURIComponent(e.name));
    const f = `#x=${+this.cx.toPrecision(12)}&y=${+this.cy.toPrecision(12)}&s=${+this.S.toPrecision(8)}` +
      (off.length ? `&off=${off.join(',')}` : '');
    if (location.hash !== f) {
      this.ownHash = f;
      try { history.replaceState(null, '', f); } catch (err) { /* a page without history */ }
    }
  }

  readFragment() {
    const h = location.hash.replace(/^#/, '');
    if (!h) return false;
    const p = new Map(h.split('&').map((kv) => { const i = kv.indexOf('='); return [kv.slice(0, i), kv.slice(i + 1)]; }));
    const x = parseFloat(p.get('x')), y = parseFloat(p.get('y')), s = parseFloat(p.get('s'));
    if (p.has('off')) {
      const off = new Set(p.get('off').split(',').map((n) => { try { return decodeURIComponent(n); } catch (e) { return n; } }));
      for (const e of this.data.entries) if (!e.hidden) e.on = !off.has(e.name);
      this.layerPanel.sync();
    }
    if (isFinite(x) && isFinite(y) && s > 0 && isFinite(s)) {
      this.cx = x; this.cy = y; this.S = s;
    }
    this.redraw();
    return true;
  }

  // ---- input ----
  bind() {
    const c = this.overlay;
    const pointers = new Map();
    let drag = null, pinch = null, moved = false;
    const local = (ev) => { const r = c.getBoundingClientRect(); return [ev.clientX - r.left, ev.clientY - r.top]; };
    c.addEventListener('pointerdown', (ev) => {
      c.setPointerCapture(ev.pointerId);
      pointers.set(ev.pointerId, local(ev));
      moved = false;
      if (pointers.size === 1) drag = local(ev);
      else if (pointers.size === 2) {
        const [a, b] = [...pointers.values()];
        pinch = { d: Math.hypot(a[0] - b[0], a[1] - b[1]) };
        drag = null;
      }
    });
    c.addEventListener('pointermove', (ev) => {
      const p = local(ev);
      if (pointers.has(ev.pointerId)) pointers.set(ev.pointerId, p);
      if (pinch && pointers.size === 2) {
        const [a, b] = [...pointers.values()];
        const d = Math.hypot(a[0] - b[0], a[1] - b[1]);
        if (pinch.d > 0 && d > 0) this.zoomAt((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, d / pinch.d);
        pinch.d = d;
        moved = true;
      } else if (drag) {
        const dx = p[0] - drag[0], dy = p[1] - drag[1];
        if (moved || Math.abs(dx) + Math.abs(dy) > 3) {
          moved = true;
          drag = p;
          this.pan(dx, dy);
        }
      }
      this.pointer = p;
      if (!this.readoutQueued) {
        this.readoutQueued = true;
        requestAnimationFrame(() => { this.readoutQueued = false; this.updateReadout(); });
      }
    });
    const up = (ev) => {
      const wasDrag = drag && !moved && pointers.size === 1;
      pointers.delete(ev.pointerId);
      if (pointers.size < 2) pinch = null;
      if (wasDrag && ev.type === 'pointerup') {
        const [x, y] = this.toWorld(...local(ev));
        this.select(x, y);
      }
      if (!pointers.size) drag = null;
    };
    c.addEventListener('pointerup', up);
    c.addEventListener('pointercancel', up);
    c.addEventListener('wheel', (ev) => {
      ev.preventDefault();
      const unit = ev.deltaMode === 1 ? 16 : ev.deltaMode === 2 ? 400 : 1;
      const [px, py] = local(ev);
      this.zoomAt(px, py, Math.exp(-ev.deltaY * unit * (ev.ctrlKey ? 0.01 : 0.0015)));
    }, { passive: false });
    window.addEventListener('keydown', (ev) => {
      if (ev.target instanceof HTMLInputElement && ev.target.type !== 'checkbox') return;
      const step = 0.1;
      switch (ev.key) {
        case 'ArrowLeft': this.pan(this.W * step, 0); break;
        case 'ArrowRight': this.pan(-this.W * step, 0); break;
        case 'ArrowUp': this.pan(0, this.H * step); break;
        case 'ArrowDown': this.pan(0, -this.H * step); break;
        case '+': case '=': this.zoomAt(this.W / 2, this.H / 2, 1.25); break;
        case '-': case '_': this.zoomAt(this.W / 2, this.H / 2, 0.8); break;
        case 'f': this.fit(); break;
        case 'Escape': this.clearSelection(); break;
        default: return;
      }
      ev.preventDefault();
    });
    window.addEventListener('resize', () => { this.resize(); this.redraw(); });
    window.addEventListener('hashchange', () => { if (location.hash !== this.ownHash) this.readFragment(); });
  }

  updateReadout() {
    if (!this.pointer) return;
    const [x, y] = this.toWorld(...this.pointer);
    const um = (v) => (v / this.data.perMicron).toFixed(3);
    this.readPos.textContent = `x ${um(x)} \u00b5m, y ${um(y)} \u00b5m`;
    const r = this.pickAt(x, y, this.S / 2);
    this.readout.hidden = false;
    this.readLayers.textContent = r.layers.length ? r.layers.join(', ') : '\u2014';
    this.readPath.textContent = r.text;
  }
}
