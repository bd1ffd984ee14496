// How the page answers with many clips: fixed blocks of a generated 1000 s file, cut into 500,
// 5,000 and 20,000 clips (or the counts given as arguments), each size in a fresh page of
// Debian's Chromium against build/marloft-server.
//
// For every interaction it prints the time from the input event to the end of the next frame
// (the page's answer, as the user sees it), and the tasks of 50 ms or more that the Long Tasks
// API reported from the input until 300 ms after it. Scrolling the list and zooming and
// scrolling the timeline print their frame intervals instead. The first row, "baseline", is a
// click on the file's title, which no handler answers: the same measure of an input that costs
// nothing, in the same run.
//
//   (cd tests/page && npm ci)              # playwright-core, once
//   scripts/with-test-env.sh node bench/page_clips.mjs [COUNT…]
import path from 'node:path';
import { rmSync } from 'node:fs';
import {
  ARTIFACTS, makeAudio, startServer, tempDir,
} from '../tests/page/harness.mjs';
import { openBrowser } from './page_browser.mjs';


const LENGTH = 1000; // seconds of audio
const SETTLE_MS = 300; // how long after an input its tasks are still counted
const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0);
if (!sizes.length) sizes.push(500, 5000, 20000);

// In the page: the end of the next frame after the first input event of the kind armed, and
// every long task.
function instrument() {
  window.bench = { armed: null, since: 0, answer: null, tasks: [] };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.bench.tasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask' });
  for (const type of ['keydown', 'click', 'input']) {
    document.addEventListener(type, (e) => {
      const b = window.bench;
      if (b.armed !== type) return;
      b.armed = null;
      const t0 = e.timeStamp;
      requestAnimationFrame(() => {
        // A message posted from a frame's callbacks arrives once that frame is done.
        const ch = new MessageChannel();
        ch.port1.onmessage = () => { b.answer = performance.now() - t0; };
        ch.port2.postMessage(0);
      });
    }, true);
  }
}

const round = (v) => Math.round(v * 10) / 10;

async function tasksSince(page, since) {
  await page.waitForTimeout(SETTLE_MS);
  return page.evaluate((t) => window.bench.tasks.filter((x) => x.start >= t).map((x) => x.duration), since);
}

// One input of kind `type`, made by `action`: {ms, tasks}.
async function answer(page, type, action) {
  const since = await page.evaluate((t) => {
    window.bench.armed = t;
    window.bench.answer = null;
    return performance.now();
  }, type);
  await action();
  await page.waitForFunction(() => window.bench.answer !== null, null, { timeout: 60000 });
  const ms = await page.evaluate(() => window.bench.answer);
  return { ms, tasks: await tasksSince(page, since) };
}

// Frame intervals while `action` runs: {frames, p95, max, over50, tasks}.
async function frames(page, action) {
  const since = await page.evaluate(() => {
    window.frameTimes = [];
    let last = performance.now();
    window.recording = true;
    const step = (now) => {
      window.frameTimes.push(now - last);
      last = now;
      if (window.recording) requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
    return performance.now();
  });
  await action();
  await page.waitForTimeout(100);
  const list = await page.evaluate(() => {
    window.recording = false;
    return window.frameTimes.slice(1);
  });
  const sorted = [...list].sort((a, b) => a - b);
  const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? 0;
  return {
    frames: list.length, p95: pick(0.95), max: sorted[sorted.length - 1] ?? 0, over50: list.filter((f) => f > 50).length,
    tasks: await tasksSince(page, since),
  };
}

function row(name, r) {
  const longest = Math.max(0, ...r.tasks);
  const what = r.ms !== undefined
    ? `${String(round(r.ms)).padStart(7)} ms`
    : `frames ${r.frames}, p95 ${round(r.p95)} ms, max ${round(r.max)} ms, over 50 ms: ${r.over50}`;
  console.log(`  ${name.padEnd(34)} ${what}   long tasks: ${r.tasks.length}${r.tasks.length ? ` (longest ${round(longest)} ms)` : ''}`);
}

async function run(server, audio, count) {
  const browser = await openBrowser({ width: 1366, height: 768 });
  try {
    const { page } = browser;
    await page.goto(server.url);
    await page.waitForSelector('html[data-ready=true]');
    await page.evaluate(instrument);
    await page.evaluate(async () => { window.pageStore = await import('/store.js'); });
    await page.setInputFiles('#cut-file', audio);
    await page.check('input[name=mode][value=fixed]', { force: true });
    await page.fill('#cut-fixed', String(LENGTH / count).replace('.', ','));
    const t0 = Date.now();
    await page.click('#cut-submit');
    await page.waitForFunction(() => window.pageStore.session.clips.length > 0 && document.querySelector('.clip')
      || document.querySelector('#banners > *'), null, { timeout: 120000 });
    const shown = Date.now() - t0;
    const n = await page.evaluate(() => window.pageStore.session.clips.length);
    if (!n) throw new Error(`processing failed: ${await page.textContent('#banners')}`);
    const elements = await page.evaluate(() => document.getElementsByTagName('*').length);
    console.log(`\n${n} clips (blocks of ${LENGTH / count} s): shown ${shown} ms after the click (upload and cut included); ${elements} elements in the page`);
    await page.waitForFunction(() => window.pageStore.session.duration > 0, null, { timeout: 60000 });

    row('baseline (a click nothing answers)', await answer(page, 'click', () => page.click('#cut-title')));
    row('select none', await answer(page, 'click', () => page.click('#select-none')));
    row('select all', await answer(page, 'click', () => page.click('#select-all')));
    await page.focus('.clip[data-index="3"]');
    row('Enter ticks one clip', await answer(page, 'keydown', () => page.keyboard.press('Enter')));
    row('End', await answer(page, 'keydown', () => page.keyboard.press('End')));
    row('Home', await answer(page, 'keydown', () => page.keyboard.press('Home')));
    row('Ctrl+A', await answer(page, 'keydown', () => page.keyboard.press('Control+a')));
    await page.click('#exp-prefix');
    await page.keyboard.press('Control+a');
    const keys = [];
    for (const ch of 'entrevista_') keys.push(await answer(page, 'input', () => page.keyboard.type(ch)));
    row('typing a prefix (slowest of 11 keys)', {
      ms: Math.max(...keys.map((k) => k.ms)), tasks: keys.flatMap((k) => k.tasks),
    });
    await page.focus('.clip[data-index="2"]');
    row('delete one clip', await answer(page, 'keydown', () => page.keyboard.press('Delete')));
    row('undo', await answer(page, 'keydown', () => page.keyboard.press('Control+z')));
    row('split (at the cursor)', await answer(page, 'keydown', async () => {
      await page.evaluate(() => {
        const c = window.pageStore.session.clips[2];
        window.pageStore.setCursor((c.start + c.end) / 2);
      });
      await page.keyboard.press('s');
    }));
    row('merge with the next', await answer(page, 'keydown', () => page.keyboard.press('m')));

    const list = await page.locator('#clip-list').boundingBox();
    await page.mouse.move(list.x + list.width / 2, list.y + list.height / 2);
    row('20 scrolls of the list', await frames(page, async () => {
      for (let i = 0; i < 20; i += 1) await page.mouse.wheel(0, 400);
    }));

    row('zoom in (button)', await answer(page, 'click', () => page.click('#tl-zoom-in')));
    const tl = await page.locator('#timeline').boundingBox();
    await page.mouse.move(tl.x + tl.width * 0.4, tl.y + tl.height / 2);
    row('timeline: 10 wheel zooms', await frames(page, async () => {
      for (let i = 0; i < 10; i += 1) await page.mouse.wheel(0, -120);
    }));
    row('timeline: 20 scrolls', await frames(page, async () => {
      await page.keyboard.down('Shift');
      for (let i = 0; i < 20; i += 1) await page.mouse.wheel(0, 200);
      await page.keyboard.up('Shift');
    }));
    row('"Ver tudo"', await answer(page, 'click', () => page.click('#tl-fit')));
    await page.screenshot({ path: path.join(ARTIFACTS, `bench-${n}.png`) });

    // A new cut of the same audio: from the reply's arrival to the list and timeline drawn.
    await page.fill('#cut-fixed', String(LENGTH / count * 1.01).replace('.', ','));
    await page.waitForSelector('#recut:not([hidden])');
    const since = await page.evaluate(() => performance.now());
    const before = await page.evaluate(() => window.pageStore.session.generation);
    await page.click('#recut-run');
    await page.waitForFunction((g) => window.pageStore.session.generation > g && !document.getElementById('recut-run').disabled, before, { timeout: 120000 });
    const recut = await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => {
        const entry = performance.getEntriesByType('resource').filter((e) => e.name.includes('/api/recortar')).pop();
        done({ drawn: performance.now(), replied: entry ? entry.responseEnd : NaN });
      };
      ch.port2.postMessage(0);
    })));
    row('re-cut: reply to drawn', { ms: recut.drawn - recut.replied, tasks: await tasksSince(page, since) });
  } finally {
    await browser.close();
  }
}

const work = tempDir('bench');
const server = await startServer();
try {
  const audio = makeAudio(path.join(work, 'palestra.wav'), [['tone', LENGTH]], { rate: 8000 });
  for (const count of sizes) await run(server, audio, count);
} finally {
  await server.stop();
  rmSync(work, { recursive: true, force: true });
}
