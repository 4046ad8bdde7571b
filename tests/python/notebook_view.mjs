// Opens a notebook exported to HTML in headless Chromium and reports what
// its quillmask views show:
//   node notebook_view.mjs NOTEBOOK.html
// Prints one JSON object: for each view frame whether its view got ready
// and how many colours its canvas shows; every request a view frame made;
// every request of the page beyond its own file; dialogs, messages posted
// to the page and page errors.
import { launchBrowser } from '../js/browser.mjs';
import { pathToFileURL } from 'node:url';

const [file] = process.argv.slice(2);
const url = pathToFileURL(file).href;
const report = { views: [], viewRequests: [], pageRequests: [], dialogs: [], messages: [], errors: [] };
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1000, height: 900 });
  page.on('dialog', async (d) => { report.dialogs.push(d.message()); await d.dismiss(); });
  page.on('pageerror', (e) => report.errors.push(e.message));
  await page.setRequestInterception(true);
  page.on('request', (r) => {
    const u = r.url();
    const fromView = r.frame() && r.frame() !== page.mainFrame();
    if (fromView && !u.startsWith('data:') && u !== 'about:srcdoc') {
      report.viewRequests.push(u.slice(0, 200));
      r.abort();
    } else if (!fromView && u !== url && !u.startsWith('data:')) {
      // The exporter's own scripts (Debian keeps local copies); nothing
      // leaves the machine.
      report.pageRequests.push(u.slice(0, 200));
      if (u.startsWith('file:///usr/share/javascript/')) r.continue(); else r.abort();
    } else {
      r.continue();
    }
  });
  await page.evaluateOnNewDocument(() => {
    window.addEventListener('message', (e) => { (window.__posted = window.__posted || []).push(String(e.data).slice(0, 200)); });
  });
  await page.goto(url, { waitUntil: 'load' });
  const frames = await page.$$('iframe.quillmask-view');
  for (const handle of frames) {
    const frame = await handle.contentFrame();
    const view = { ready: false, colours: 0, sandbox: await handle.evaluate((f) => f.getAttribute('sandbox')) };
    try {
      for (let k = 0; k < 300 && !(await frame.evaluate(() => !!(window.quillmask && window.quillmask.ready))); k++)
        await new Promise((r) => setTimeout(r, 100));
      await frame.evaluate(() => window.quillmask.ready);
      await frame.evaluate(() => window.quillmask.complete && window.quillmask.complete());
      view.ready = true;
      view.colours = await frame.evaluate(() => {
        const c = document.querySelector('.qm-canvas');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        const seen = new Set();
        for (let i = 0; i < d.length && seen.size < 64; i += 4 * 97) seen.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
        return seen.size;
      });
      view.cells = await frame.evaluate(() => [...document.querySelectorAll('*')].filter((e) => e.children.length === 0)
        .map((e) => e.textContent).filter((t) => t && t.length < 200));
    } catch (e) {
      view.error = String(e.message || e).slice(0, 300);
    }
    report.views.push(view);
  }
  report.messages = await page.evaluate(() => window.__posted || []);
} finally {
  await browser.close();
}
console.log(JSON.stringify(report));
