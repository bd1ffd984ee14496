// What a project costs the page: the save of a project of 20,000 clips (or the count given with
// --clips), and restoring an hour of speech against a fresh processing of it, in a fresh page of
// Debian's Chromium against build/marloft-server.
//
// The save: a generated 1000 s file is cut into fixed blocks, a few edits make undo steps, then a
// name is typed into one clip. From that input to the end of the save's reply it prints the
// tasks of 50 ms or more that the Long Tasks API reported, the save's request as the service
// answered it (resource timing), and, as the baseline of the same run, the same document written
// in one piece (JSON.stringify of the same object, timed in the page), which is how it was sent
// before it was written a piece at a time.
//
// The restore: bench/data/speech_60min.mp3 (bench/make_data.sh) is cut at the page's default
// settings from a click on "Cortar áudio" to the clips shown, then chosen again after a reload
// and restored from its project ("Continuar") to "Projeto restaurado", in rounds whose first
// turns; it prints the medians and the median of the rounds' ratios.
//
//   (cd tests/page && npm ci)              # playwright-core, once
//   scripts/with-test-env.sh node bench/page_projects.mjs [--clips N] [--rounds N] [--skip-restore]
import path from 'node:path';
import { existsSync, rmSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { makeAudio, startServer, tempDir } from '../tests/page/harness.mjs';
import { openBrowser } from './page_browser.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const CLIPS = option('--clips', 20000);
const ROUNDS = option('--rounds', 3);
const SKIP_RESTORE = args.includes('--skip-restore');
const LENGTH = 1000; // seconds of generated audio for the save
const HOUR = path.join(here, 'data', 'speech_60min.mp3');


function instrument() {
  window.bench = { tasks: [] };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.bench.tasks.push({ start: e.startTime, duration: e.duration });
  }).observe({ type: 'longtask' });
}

const round = (v) => Math.round(v * 10) / 10;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// The saves of the project that end after `since` (page time), as resource timing saw them.
const savesSince = (page, since) => page.evaluate((t) => performance.getEntriesByType('resource')
  .filter((e) => e.name.endsWith('/api/projeto') && e.startTime >= t)
  .map((e) => ({ start: e.startTime, end: e.responseEnd, request: e.responseEnd - e.requestStart })), since);

async function benchSave(server, work) {
  const browser = await openBrowser();
  try {
    const { page } = browser;
    const audio = makeAudio(path.join(work, 'palestra.wav'), [['tone', LENGTH]], { rate: 8000 });
    await page.goto(server.url);
    await page.waitForSelector('html[data-ready=true]');
    await page.evaluate(instrument);
    await page.evaluate(async () => {
      window.pageStore = await import('/store.js');
      window.pageProject = await import('/project.js');
      window.pageHistory = await import('/panels/edit-history.js');
    });
    await page.setInputFiles('#cut-file', audio);
    await page.check('input[name=mode][value=fixed]', { force: true });
    await page.fill('#cut-fixed', String(LENGTH / CLIPS).replace('.', ','));
    await page.click('#cut-submit');
    await page.waitForFunction(() => window.pageStore.session.clips.length > 0 && document.querySelector('.clip'), null, { timeout: 120000 });
    const n = await page.evaluate(() => window.pageStore.session.clips.length);
    // Undo steps of every kind the page keeps: each a whole list of clips.
    await page.focus('.clip[data-index="2"]');
    for (const key of ['Delete', 's', 'm', 'Delete']) {
      await page.keyboard.press(key);
      await page.waitForTimeout(200);
    }
    // The first save (the fingerprint, the path) out of the way.
    await page.waitForFunction(() => performance.getEntriesByType('resource').some((e) => e.name.endsWith('/api/projeto')), null, { timeout: 60000 });
    await page.waitForTimeout(1500);

    console.log(`\nSaving a project of ${n} clips`);
    const rows = [];
    for (let r = 0; r < ROUNDS; r += 1) {
      const since = await page.evaluate(() => performance.now());
      await page.fill('.clip[data-index="1"] .clip-name', `nome ${r}`);
      await page.waitForFunction((t) => performance.getEntriesByType('resource').some((e) => e.name.endsWith('/api/projeto') && e.startTime >= t && e.responseEnd > 0), since, { timeout: 60000 });
      const [save] = await savesSince(page, since);
      const tasks = await page.evaluate(([a, b]) => window.bench.tasks.filter((x) => x.start >= a && x.start <= b), [since, save.end]);
      console.log(`  round ${r + 1}: input at 0, save sent at ${round(save.start - since)} ms, answered at ${round(save.end - since)} ms; long tasks ${tasks.map((x) => `${round(x.duration)} ms at ${round(x.start - since)}`).join(', ') || 'none'}`);
      // The same document in one piece, as the page wrote it before.
      const whole = await page.evaluate(() => {
        const { session } = window.pageStore;
        const { clipOut, historyOut } = window.pageProject;
        const t0 = performance.now();
        const text = JSON.stringify({
          versao: 1, arquivo: { nome: session.file.name }, trechos: session.clips.map(clipOut), historico: historyOut(window.pageHistory.historySteps()), alterado: Date.now(),
        });
        return { ms: performance.now() - t0, bytes: text.length };
      });
      // The piece the page still builds in one task: the clips and the undo steps as objects.
      const objects = await page.evaluate(() => {
        const { session } = window.pageStore;
        const { clipOut, historyOut } = window.pageProject;
        const t0 = performance.now();
        session.clips.map(clipOut);
        historyOut(window.pageHistory.historySteps());
        return performance.now() - t0;
      });
      rows.push({
        tasks, longest: Math.max(0, ...tasks.map((x) => x.duration)), request: save.request, whole: whole.ms, objects, bytes: whole.bytes,
      });
    }
    const m = (k) => round(median(rows.map((x) => x[k])));
    console.log(`  document: ${(rows[0].bytes / 1048576).toFixed(1)} MiB`);
    console.log(`  long tasks from the input to the save's end: ${rows.map((x) => x.tasks.length).join(', ')} (rounds); longest ${m('longest')} ms (median)`);
    console.log(`  the save's request, sent to answered:      ${m('request')} ms (median)`);
    console.log(`  baseline, the document in one piece:       ${m('whole')} ms (median), of which the clips and steps as objects ${m('objects')} ms`);
    console.log(`  longest task / one-piece document:         ${(median(rows.map((x) => x.longest / x.whole))).toFixed(2)}`);
  } finally {
    await browser.close();
  }
}

// One processing of the hour from the click to the clips shown, or its restore from the click on
// "Continuar" to "Projeto restaurado": milliseconds.
async function reloadPage(page) {
  await page.reload();
  await page.waitForSelector('html[data-ready=true]');
  await page.evaluate(async () => { window.pageStore = await import('/store.js'); });
}

async function cutFresh(page) {
  await reloadPage(page);
  await page.setInputFiles('#cut-file', HOUR);
  const t0 = Date.now();
  await page.click('#cut-submit');
  await page.waitForFunction(() => window.pageStore.session.clips.length > 0 && document.querySelector('.clip')
    || document.querySelector('#banners > *'), null, { timeout: 600000, polling: 50 });
  const ms = Date.now() - t0;
  if (!await page.evaluate(() => window.pageStore.session.clips.length)) throw new Error(`processing failed: ${await page.textContent('#banners')}`);
  return ms;
}

async function restore(page) {
  await reloadPage(page);
  await page.setInputFiles('#cut-file', HOUR);
  await page.waitForSelector('#resume-offer:not([hidden])', { timeout: 60000 });
  const t0 = Date.now();
  await page.click('#resume-go');
  await page.waitForFunction(() => /^Projeto restaurado/.test(document.getElementById('edit-status').textContent), null, { timeout: 600000, polling: 50 });
  return Date.now() - t0;
}

async function benchRestore(server) {
  if (!existsSync(HOUR)) {
    console.log(`\n${HOUR} is missing: run bench/make_data.sh first (restore not measured)`);
    return;
  }
  const browser = await openBrowser();
  try {
    const { page } = browser;
    await page.goto(server.url);
    await page.waitForSelector('html[data-ready=true]');
    // The project to restore: the hour cut at the defaults, one clip named.
    await cutFresh(page);
    const clips = await page.evaluate(() => window.pageStore.session.clips.length);
    await page.fill('.clip[data-index="0"] .clip-name', 'abertura');
    await page.waitForFunction(() => performance.getEntriesByType('resource').some((e) => e.name.endsWith('/api/projeto') && e.responseEnd > 0), null, { timeout: 60000 });
    console.log(`\nRestoring the hour of speech (${clips} clips at the default settings), ${ROUNDS} rounds`);
    const fresh = [];
    const restored = [];
    for (let r = 0; r < ROUNDS; r += 1) {
      if (r % 2 === 0) {
        restored.push(await restore(page));
        fresh.push(await cutFresh(page));
      } else {
        fresh.push(await cutFresh(page));
        restored.push(await restore(page));
      }
      console.log(`  round ${r + 1}: fresh ${fresh[r]} ms, restore ${restored[r]} ms`);
    }
    console.log(`  fresh processing: ${median(fresh)} ms (median); restore: ${median(restored)} ms (median)`);
    console.log(`  restore / fresh:  ${median(restored.map((x, i) => x / fresh[i])).toFixed(2)} (median of the rounds' ratios)`);
  } finally {
    await browser.close();
  }
}

const work = tempDir('bench-projects');
const server = await startServer();
try {
  await benchSave(server, work);
  if (!SKIP_RESTORE) await benchRestore(server);
} finally {
  await server.stop();
  rmSync(work, { recursive: true, force: true });
}
