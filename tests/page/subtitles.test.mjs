// Transcription in the real page: the subtitle tab with its SRT file, and the transcription mode
// of cutting. The remote transcription service is a local stand-in; everything else is real.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import {
  fakeOpener, makeAudio, replyTo, openBrowser, openPage, screenshot, startServer,
  startTranscriber, tempDir, writeLegacyKey,
} from './harness.mjs';
import { pageModule } from './page-module.mjs';

const { formatTime, parseTime } = await pageModule('format.js');

const SEGMENTS = [
  { start: 0.0, end: 2.4, text: ' Olá a todos. ' },
  { start: 2.5, end: 5.2, text: 'Hoje o assunto é cortar áudio em trechos.' },
  { start: 6.0, end: 8.8, text: 'Primeiro, escolha o arquivo.' },
  { start: 9.4, end: 12.9, text: 'Depois ajuste a duração de cada trecho.' },
  { start: 13.5, end: 16.2, text: 'Ouça cada um antes de exportar.' },
  { start: 17.0, end: 19.6, text: 'Dê nomes aos que vai usar.' },
  { start: 20.2, end: 22.8, text: 'Até a próxima!' },
];

describe('transcription', () => {
  let work;
  let audio;
  let opener;
  let transcriber;
  let server;
  let browser;
  let page;

  before(async () => {
    work = tempDir('subs');
    audio = makeAudio(path.join(work, 'Aula 3.mp3'), SEGMENTS.flatMap((seg, i) => [
      ['tone', seg.end - seg.start], ['silence', i + 1 < SEGMENTS.length ? SEGMENTS[i + 1].start - seg.end : 0.5]]));
    opener = fakeOpener();
    transcriber = await startTranscriber({ segments: SEGMENTS });
    server = await startServer({ binDir: opener.dir, env: { MARLOFT_GROQ_URL: transcriber.url } });
    writeLegacyKey(server, 'chave-de-teste\n');
    browser = await openBrowser();
    page = await openPage(browser, server);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await transcriber?.close();
    rmSync(work, { recursive: true, force: true });
    rmSync(opener.dir, { recursive: true, force: true });
  });

  test('the subtitle tab turns a file into cues and saves them as an SRT file', async () => {
    await page.click('#tab-subs');
    assert.equal(await page.isVisible('#view-subs'), true);
    assert.equal(await page.isHidden('#view-cut'), true);
    await page.waitForFunction(() => document.getElementById('key-chip-text').textContent === 'Chave salva');
    assert.equal(await page.isHidden('#subs-form [data-needs-key]'), true, 'no key notice while a key is stored');
    await page.setInputFiles('#subs-file', audio);
    await page.selectOption('#subs-lang', 'pt');
    const reply = await replyTo(page, '/api/legenda', () => page.click('#subs-submit'));
    assert.equal(reply.error, undefined, `subtitles failed: ${reply.error}`);
    assert.ok(reply.cues.length > 1, 'several cues');
    await page.waitForSelector('.cue');
    const cues = await page.$$eval('.cue', (list) => list.map((c) => ({
      time: c.querySelector('.cue-time').textContent,
      text: c.querySelector('.cue-text').textContent,
    })));
    assert.deepEqual(cues, reply.cues.map((c) => ({ time: `${formatTime(c.start)} → ${formatTime(c.end)}`, text: c.text })));
    assert.ok(cues.some((c) => c.text.includes('Olá a todos.')));
    assert.equal(await page.textContent('#subs-title'), 'Aula 3.mp3');

    const sent = transcriber.requests.at(-1);
    assert.equal(sent.fields.language, 'pt');
    assert.equal(sent.authorization, 'Bearer chave-de-teste');
    await screenshot(page, 'subs-view.png');

    const out = path.join(work, 'legendas');
    await page.fill('#srt-folder', out);
    await page.click('#srt-submit');
    await page.waitForSelector('#srt-done:not([hidden])');
    assert.match(await page.textContent('#srt-done-text'), /^Aula 3_legenda\.srt salvo em /);
    const srt = readFileSync(path.join(out, 'Aula 3_legenda.srt'), 'utf8');
    assert.match(srt, /^1\r?\n00:00:00,000 --> /);
    assert.ok(srt.includes('Até a próxima!'));
    // The same cues as WebVTT, a choice the page remembers.
    await page.check('input[name=subs-format][value=vtt]', { force: true });
    await page.click('#srt-submit');
    await page.waitForFunction(() => /_legenda\.vtt salvo em /.test(document.querySelector('#srt-done-text').textContent));
    assert.match(readFileSync(path.join(out, 'Aula 3_legenda.vtt'), 'utf8'), /^WEBVTT\r?\n\r?\n00:00:00\.000 --> /);
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('marloft.settings')).subtitles.format), 'vtt');

    await page.click('#srt-open');
    const log = path.join(opener.dir, 'opened.txt');
    for (let i = 0; i < 100 && !existsSync(log); i += 1) await new Promise((r) => setTimeout(r, 50));
    assert.equal(readFileSync(log, 'utf8').trim(), path.resolve(out));
  });

  test('a cue plays from the chosen file, and a cue edited by hand is saved as shown', async () => {
    await page.click('#tab-subs');
    // The second cue plays from the local file, from its start, and stops at its end.
    const [start, end] = (await page.textContent('.cue:nth-child(2) .cue-time')).split(' → ').map(parseTime);
    await page.click('.cue:nth-child(2) .cue-play');
    await page.waitForFunction(() => !document.getElementById('cue-player').paused);
    const from = await page.evaluate(() => document.getElementById('cue-player').currentTime);
    assert.ok(Math.abs(from - start) < 0.3, `started at ${from}, the cue at ${start}`);
    await page.waitForFunction(() => document.querySelector('.cue:nth-child(2) .cue-play').getAttribute('aria-pressed') === 'false',
      null, { timeout: 30000 });
    const stopped = await page.evaluate(() => document.getElementById('cue-player').currentTime);
    assert.ok(stopped >= end - 0.05 && stopped < end + 0.6, `stopped at ${stopped}, the cue ends at ${end}`);
    assert.equal(await page.evaluate(() => document.getElementById('cue-player').paused), true);

    // Times that run into the next cue are refused in the row; good ones are taken.
    await page.click('.cue:nth-child(1) .cue-edit');
    await page.fill('.cue-input', 'Bom dia!\nSegunda linha');
    await page.fill('.cue-end', '59:00.0');
    await page.click('.cue-editor button[type=submit]');
    assert.match(await page.textContent('.cue-editor .err'), /^A legenda 2 começa em /);
    await page.fill('.cue-start', '0,5');
    await page.fill('.cue-end', '00:02.0');
    await page.click('.cue-editor button[type=submit]');
    await page.waitForSelector('.cue-editor', { state: 'detached' });
    assert.equal(await page.textContent('.cue:nth-child(1) .cue-text'), 'Bom dia!\nSegunda linha');
    assert.equal(await page.textContent('.cue:nth-child(1) .cue-time'), '00:00.5 → 00:02.0');

    // The file of the first save is there: the page asks before it is replaced.
    await page.check('input[name=subs-format][value=srt]', { force: true });
    await page.click('#srt-submit');
    await page.waitForSelector('#overwrite-dialog[open]');
    await page.click('#overwrite-replace');
    await page.waitForSelector('#srt-done:not([hidden])');
    const srt = readFileSync(path.join(work, 'legendas', 'Aula 3_legenda.srt'), 'utf8');
    assert.match(srt, /^1\r?\n00:00:00,500 --> 00:00:02,000\r?\nBom dia!\r?\nSegunda linha\r?\n\r?\n2\r?\n/);
  });

  test('the transcription mode shows the text of each clip and offers the SRT file', async () => {
    await page.click('#tab-cut');
    await page.check('input[name=mode][value=whisper]', { force: true });
    assert.equal(await page.isVisible('#cut-lang'), true);
    assert.equal(await page.isHidden('#cut-pause'), true, 'pause settings belong to the pause mode');
    await page.fill('#cut-target', '5');
    await page.fill('#cut-min', '1');
    await page.fill('#cut-max', '6');
    await page.setInputFiles('#cut-file', audio);
    const reply = await replyTo(page, '/api/processar', () => page.click('#cut-submit'));
    assert.equal(reply.error, undefined, `processing failed: ${reply.error}`);
    await page.waitForSelector('.clip');
    const texts = await page.$$eval('.clip', (rows) => rows.map((r) => r.querySelector('.clip-text')?.textContent ?? ''));
    assert.deepEqual(texts, reply.clips.map((c) => c.text.trim()));
    assert.ok(texts.join(' ').includes('Hoje o assunto é cortar áudio em trechos.'));
    assert.ok(texts.length > 1, 'several clips');
    assert.equal(await page.isVisible('#srt-toggle'), true, 'clips with text offer the SRT file');

    const out = path.join(work, 'trechos');
    await page.check('#exp-srt');
    await page.fill('#exp-folder', out);
    await page.click('#export-submit');
    await page.waitForSelector('#export-done:not([hidden])');
    const files = readdirSync(out);
    assert.ok(files.includes('Aula 3.srt'), files.join(', '));
    assert.equal(files.filter((f) => f.endsWith('.mp3')).length, reply.clips.length);
    // Both kinds of file are counted in what the page says it wrote.
    assert.match(await page.textContent('#export-done-text'), new RegExp(`^${reply.clips.length} arquivos de áudio e 1 legenda salvos em `));
  });
});
