// The panels over the drawing. Every name from the library goes in as
// text (textContent), never as markup.

export function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// A length in microns for a label: 1, 2 or 5 times a power of ten.
export function niceMicrons(um) {
  const p = Math.pow(10, Math.floor(Math.log10(um)));
  for (const f of [1, 2, 5, 10]) if (f * p >= um) return f * p;
  return 10 * p;
}

export function formatMicrons(um) {
  if (um >= 1000) return `${+(um / 1000).toPrecision(6)} mm`;
  if (um >= 1) return `${+um.toPrecision(6)} \u00b5m`;
  return `${+(um * 1000).toPrecision(6)} nm`;
}

// The layer panel: one line per visible entry, its swatch and a toggle.
export function layerPanel(viewer) {
  const panel = el('section', 'qm-panel qm-layers');
  panel.append(el('h2', '', 'Layers'));
  const buttons = el('div', 'qm-buttons');
  const allOn = el('button', '', 'all on');
  const allOff = el('button', '', 'all off');
  buttons.append(allOn, allOff);
  panel.append(buttons);
  const list = el('ul', 'qm-list');
  const boxes = [];
  for (const e of viewer.data.entries) {
    if (e.hidden) continue;
    const li = el('li');
    const label = el('label');
    const box = el('input');
    box.type = 'checkbox';
    box.checked = e.on;
    box.addEventListener('change', () => viewer.setEntry(e, box.checked));
    const sw = el('span', 'qm-swatch');
    sw.style.background = e.color;
    if (!e.fill) sw.style.background = 'transparent';
    sw.style.borderColor = e.color;
    label.append(box, sw, el('span', 'qm-name', e.name));
    li.append(label);
    list.append(li);
    boxes.push([e, box]);
  }
  panel.append(list);
  allOn.addEventListener('click', () => viewer.setAll(true));
  allOff.addEventListener('click', () => viewer.setAll(false));
  panel.sync = () => { for (const [e, box] of boxes) box.checked = e.on; };
  return panel;
}

// The cell list: cells by name with their placement counts, and a search box.
export function cellPanel(viewer) {
  const data = viewer.data;
  const panel = el('section', 'qm-panel qm-cells');
  panel.append(el('h2', '', 'Cells'));
  const search = el('input', 'qm-search');
  search.type = 'search';
  search.placeholder = 'search cells';
  panel.append(search);
  const list = el('ul', 'qm-list');
  panel.append(list);
  const cells = data.structs.map((s, k) => ({ name: s.name, k, count: data.counts[k], lower: s.name.toLowerCase() }));
  cells.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : a.k - b.k));
  const fill = () => {
    const q = search.value.toLowerCase();
    list.textContent = '';
    let shown = 0, more = 0;
    for (const c of cells) {
      if (q && !c.lower.includes(q)) continue;
      if (shown >= 500) { more++; continue; }
      const li = el('li', 'qm-cell');
      li.dataset.k = String(c.k);
      li.append(el('span', 'qm-name', c.name), el('span', 'qm-count', String(c.count)));
      li.addEventListener('click', () => viewer.chooseCell(c.k));
      list.append(li);
      shown++;
    }
    if (more) list.append(el('li', 'qm-more', `${more} more`));
  };
  search.addEventListener('input', fill);
  search.addEventListener('keydown', (ev) => ev.stopPropagation());
  fill();
  return panel;
}
