// The page's script: reads the data, shows the viewer and offers the
// automation interface as window.quillmask (its `ready` resolves once the
// first picture is complete, and rejects when the view cannot be shown).
import { automation } from './api.js';
import { loadData } from './data.js';
import { el } from './ui.js';
import { Viewer } from './viewer.js';

let resolveReady, rejectReady;
const ready = new Promise((res, rej) => { resolveReady = res; rejectReady = rej; });
const fail = (err) => {
  const p = el('p', 'qm-error', `This view could not be shown: ${err && err.message ? err.message : err}`);
  document.body.append(p);
  rejectReady(err);
};
window.quillmask = { ready };
loadData().then((data) => {
  const viewer = new Viewer(data);
  window.quillmask = automation(viewer, ready);
  return viewer.complete();
}).then(() => resolveReady(), fail);
