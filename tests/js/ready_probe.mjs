// Opens a view and measures how long `ready` takes, with a deadline, and
// whether the page answers script calls while it draws:
//   node ready_probe.mjs VIEW.html [deadline-ms] ['[x1,y1,x2,y2]' ...]
// After `ready`, each window given is shown in turn (view()); while it is
// drawn, extent() is asked for and must be answered well within the
// deadline; once it is drawn, what lies at its centre is picked. Prints
// "ready after N ms", "view ... after N ms", "answered in N ms" and
// "picked ... in N ms" lines; exit status 1 when a deadline passes or the
// page fails.
import { launchBrowser } from './browser.mjs';
import { pathToFileURL } from 'node:url';

const [file, deadlineText, ...windows] = process.argv.slice(2);
const deadline = Number(deadlineText || 60000);
const problems = [];
const fail = (msg) => { problems.push(msg); console.log(`FAIL: ${msg}`); };

// The promise's value, or a failure named `what` once `ms` have passed.
function within(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms); });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 800, height: 600 });
  page.on('pageerror', (e) => fail(`page error: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') fail(`console error: ${m.text()}`); });
  const t0 = Date.now();
  await within(page.goto(pathToFileURL(file).href), deadline, 'load');
  // The automation interface answers once the data is read, before the
  // first picture is complete.
  await within(page.waitForFunction(() => typeof window.quillmask.extent === 'function', { polling: 20 }), deadline, 'interface');
  const t1 = Date.now();
  const e = await within(page.evaluate(() => window.quillmask.extent()), deadline, 'extent');
  console.log(`extent ${JSON.stringify(e)} answered in ${Date.now() - t1} ms`);
  await within(page.evaluate(() => window.quillmask.ready), deadline, 'ready');
  console.log(`ready after ${Date.now() - t0} ms`);
  for (const w of windows) {
    const box = JSON.parse(w);
    const t2 = Date.now();
    // Started, not awaited: the page is asked something while it draws.
    await page.evaluate((b) => { window.qmProbeDone = false; window.quillmask.view(...b).then(() => { window.qmProbeDone = true; }); }, box);
    const t3 = Date.now();
    const busy = await within(page.evaluate(() => ({ extent: window.quillmask.extent(), done: window.qmProbeDone })), deadline, 'extent while drawing');
    console.log(`answered in ${Date.now() - t3} ms while drawing (${busy.done ? 'already done' : 'drawing'})`);
    await within(page.waitForFunction(() => window.qmProbeDone, { polling: 50, timeout: 0 }), deadline, `view ${w}`);
    console.log(`view ${w} after ${Date.now() - t2} ms`);
    const t4 = Date.now();
    const at = [(box[0] + box[2]) / 2, (box[1] + box[3]) / 2];
    const picked = await within(page.evaluate((p) => window.quillmask.pick(...p), at), deadline, `pick ${JSON.stringify(at)}`);
    console.log(`picked ${picked.path} in ${Date.now() - t4} ms`);
  }
} catch (err) {
  fail(err && err.message ? err.message : String(err));
} finally {
  await browser.close();
}
process.exit(problems.length ? 1 : 0);
