// An accessibility audit of the real page with axe-core, in the states a user meets: the empty
// page, a list of clips (with text, a clip left out, the focus on a row and the join field
// shown), the editor (timeline, edit bar, re-cut offer, overwrite question), the subtitle tab
// with its cues, and a queue of files with a failed one. Every rule axe runs by default must pass.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import {
  makeAudio, openBrowser, openPage, replyTo, screenshot, startServer, startTranscriber, tempDir,
  writeLegacyKey,
} from './harness.mjs';

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

const SEGMENTS = [
  { start: 0.0, end: 2.4, text: 'Bom dia e bem-vindos.' },
  { start: 3.0, end: 5.6, text: 'Hoje falamos de como cortar uma gravação longa.' },
  { start: 6.2, end: 8.8, text: 'Cada trecho pode ter o seu próprio nome.' },
];

// The violations of the page as it is now, one line each: rule, element and axe's own words.
async function violations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ path: AXE });
  const found = await page.evaluate(async () => (await window.axe.run(document)).violations);
  return found.flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')} (${n.failureSummary.replace(/\s+/g, ' ')})`));
}

describe('accessibility audit', () => {
  let work;
  let audio;
  let transcriber;
  let server;
  let browser;
  let page;

  before(async () => {
    work = tempDir('a11y');
    audio = makeAudio(path.join(work, 'aula.wav'), SEGMENTS.flatMap((s, i) => [
      ['tone', s.end - s.start], ['silence', i + 1 < SEGMENTS.length ? SEGMENTS[i + 1].start - s.end : 0.5]]));
    transcriber = await startTranscriber({ segments: SEGMENTS });
    server = await startServer({ env: { MARLOFT_GROQ_URL: transcriber.url } });
    writeLegacyKey(server, 'chave-de-teste');
    browser = await openBrowser();
    page = await openPage(browser, server);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await transcriber?.close();
    rmSync(work, { recursive: true, force: true });
  });

  test('the empty page', async () => {
    assert.deepEqual(await violations(page), []);
  });

  test('a list of clips', async () => {
    await page.setInputFiles('#cut-file', audio);
    await page.check('input[name=mode][value=whisper]', { force: true });
    await page.fill('#cut-target', '2');
    await page.fill('#cut-min', '1');
    await page.fill('#cut-max', '3');
    const reply = await replyTo(page, '/api/processar', () => page.click('#cut-submit'));
    assert.equal(reply.error, undefined, `processing failed: ${reply.error}`);
    await page.waitForSelector('.clip-text');
    await page.uncheck('.clip:nth-child(2) .clip-check');
    await page.check('#exp-join');
    await page.focus('.clip:nth-child(1)');
    await screenshot(page, 'audited-clip-list.png');
    assert.deepEqual(await violations(page), []);
    await page.uncheck('#exp-join');
  });

  test('a list of 5,000 clips, scrolled to its end', async () => {
    const long = makeAudio(path.join(work, 'longa.wav'), [['tone', 1000]], { rate: 8000 });
    // A browser of its own, so that the page of the other cases stays as they left it.
    const second = await openBrowser();
    const other = await openPage(second, server);
    try {
      await other.setInputFiles('#cut-file', long);
      await other.check('input[name=mode][value=fixed]', { force: true });
      await other.fill('#cut-fixed', '0,2');
      const reply = await replyTo(other, '/api/processar', () => other.click('#cut-submit'));
      assert.equal(reply.clips?.length, 5000, `processing: ${reply.error}`);
      await other.waitForSelector('.clip');
      await other.focus('.clip');
      await other.keyboard.press('End');
      await other.waitForSelector('.clip[data-index="4999"]');
      assert.deepEqual(await violations(other), []);
    } finally {
      await second.close();
    }
  });

  test('the editor: timeline, edit bar, an edit to undo, the re-cut offer and the overwrite question', async () => {
    await page.check('.clip:nth-child(2) .clip-check');
    await page.click('#tl-zoom-in');
    await page.focus('.clip:nth-child(3)');
    await page.keyboard.press('Delete');
    await page.waitForFunction(() => !document.getElementById('edit-undo').disabled);
    await page.fill('#cut-target', '3');
    await page.waitForSelector('#recut:not([hidden])');
    await page.focus('#timeline');
    assert.deepEqual(await violations(page), []);

    await page.fill('#exp-folder', path.join(work, 'saida'));
    const first = await replyTo(page, '/api/exportar', () => page.click('#export-submit'));
    assert.equal(first.error, undefined, `export failed: ${first.error}`);
    await page.click('#export-submit');
    await page.waitForSelector('#overwrite-dialog[open]');
    await screenshot(page, 'audited-overwrite.png');
    assert.deepEqual(await violations(page), []);
    await page.click('#overwrite-cancel');
  });

  test('the subtitle tab with its cues', async () => {
    await page.click('#tab-subs');
    await page.setInputFiles('#subs-file', audio);
    const reply = await replyTo(page, '/api/legenda', () => page.click('#subs-submit'));
    assert.equal(reply.error, undefined, `subtitles failed: ${reply.error}`);
    await page.waitForSelector('.cue');
    assert.deepEqual(await violations(page), []);
    // The editor of a cue, with its envelope, fields and tools.
    await page.click('.cue:nth-child(1) .cue-edit');
    await page.waitForSelector('.cue-editor');
    assert.deepEqual(await violations(page), []);
    await page.click('.cue-cancel');
  });

  test('a queue of files, one of them failed', async () => {
    await page.click('#tab-cut');
    const broken = path.join(work, 'danificado.mp3');
    writeFileSync(broken, 'isto não é áudio\n'.repeat(200));
    await page.setInputFiles('#cut-file', [audio, broken]);
    await page.click('#cut-submit');
    await page.waitForFunction(() => [...document.querySelectorAll('#cut-batch-list .batch-state')]
      .map((s) => s.textContent).join() === 'pronto,falhou', null, { timeout: 60000 });
    assert.deepEqual(await violations(page), []);
  });
});
