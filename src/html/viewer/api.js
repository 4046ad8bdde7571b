// The automation interface, window.quillmask: a frozen object of methods
// over a Viewer; the steps that draw return a promise that resolves when
// the picture on screen is complete.
export function automation(v, ready) {
  return Object.freeze({
    ready,
    view(x1, y1, x2, y2) {
      v.setWindow(+x1, +y1, +x2, +y2, 0);
      return v.complete();
    },
    extent() {
      const s = v.data.structs[v.data.top];
      return s && s.box[0] <= s.box[2] ? [s.box[0], s.box[1], s.box[2], s.box[3]] : null;
    },
    frame() {
      const r = v.canvas.getBoundingClientRect();
      return { S: v.S, X0: v.cx - v.W * v.S / 2, Y0: v.cy + v.H * v.S / 2, left: r.left, top: r.top, width: r.width, height: r.height };
    },
    showControls(on) {
      v.controls.hidden = !on;
      v.overlay.style.visibility = on ? 'visible' : 'hidden';
    },
    pick(x, y) {
      const r = v.pickAt(+x, +y);
      return { path: r.text, names: r.path.map((p) => p.name), indices: r.path.map((p) => (p.col !== undefined ? [p.col, p.row] : null)), layers: r.layers };
    },
    layers() {
      return v.data.entries.filter((e) => !e.hidden).map((e) => ({ name: e.name, gdsno: e.gdsno, color: e.color, on: e.on }));
    },
    setLayer(name, on) {
      for (const e of v.data.entries) if (!e.hidden && e.name === name) e.on = !!on;
      v.layerPanel.sync();
      v.redraw();
      return v.complete();
    },
    setShortcuts(on) {
      v.shortcuts = !!on;
      v.redraw();
      return v.complete();
    },
    // Off: the exact picture, without stamps (see stamp.js).
    setApproximations(on) {
      if (v.approximations !== !!on) {
        v.approximations = !!on;
        v.redraw();
      }
      return v.complete();
    },
    cells() {
      return v.data.structs.map((s, k) => ({ name: s.name, count: v.data.counts[k] }));
    },
    complete() { return v.complete(); },
    // How the picture on screen came: "drawn", "panned" (the last one
    // shifted, strips drawn), "recalled" (a view shown before) or
    // "composed" (a layer switched, from what the last drawing kept).
    lastPicture() { return v.lastKind; },
  });
}
