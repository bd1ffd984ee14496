// The subtitle tab's cue editor in the real page: the envelope with its draggable edges, split,
// merge, shift, re-wrap and undo, the reading-speed marks, the question before a subtitle file is
// replaced, the batch opening a recording's cues, and the edited cues coming back from the
// recording's project. The remote transcription service is a local stand-in.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import path from 'node:path';
import {
  makeAudio, openBrowser, openPage, replyTo, startServer, startTranscriber, tempDir, writeLegacyKey,
} from './harness.mjs';

// The transcription's times are looser than the sound: the second sentence is said until 5.0 s,
// its segment runs to 5.5 s, and the silence after it begins at 5.0 s.
const SEGMENTS = [
  { start: 0.0, end: 2.5, text: 'Olá a todos, sejam bem-vindos.' },
  { start: 3.0, end: 5.5, text: 'Hoje o assunto é cortar áudio.' },
  { start: 6.5, end: 9.0, text: 'Primeiro, escolha o arquivo.' },
  { start: 10.0, end: 12.5, text: 'Depois ouça cada trecho.' },
  { start: 13.5, end: 16.0, text: 'Até a próxima!' },
];
const SOUND = [['tone', 2.5], ['silence', 0.5], ['tone', 2.0], ['silence', 1.5], ['tone', 2.5], ['silence', 1.0],
  ['tone', 2.5], ['silence', 1.0], ['tone', 2.5], ['silence', 0.5]];

const times = (page) => page.$$eval('#cue-list > .cue .cue-time', (l) => l.map((n) => n.textContent));
const count = (page) => page.$$eval('#cue-list > .cue', (l) => l.length);

async function openEditorOf(page, n) {
  await page.click(`#cue-list > .cue:nth-child(${n}) .cue-edit`);
  await page.waitForSelector('.cue-editor');
  // The envelope has come once the note under it is gone.
  await page.waitForFunction(() => document.querySelector('.cue-wave-note')?.textContent === '', null, { timeout: 30000 });
}

// The page position of time `t` on the open editor's envelope.
async function pointAt(page, t) {
  return page.$eval('.cue-wave', (c, time) => {
    const r = c.getBoundingClientRect();
    const from = Number(c.dataset.from);
    const to = Number(c.dataset.to);
    return { x: r.left + ((time - from) / (to - from)) * r.width, y: r.top + r.height / 2 };
  }, t);
}

async function drag(page, from, to, { alt = false } = {}) {
  const a = await pointAt(page, from);
  const b = await pointAt(page, to);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  if (alt) await page.keyboard.down('Alt');
  await page.mouse.move((a.x + b.x) / 2, b.y, { steps: 3 });
  await page.mouse.move(b.x, b.y, { steps: 3 });
  await page.mouse.up();
  if (alt) await page.keyboard.up('Alt');
}

async function reload(page) {
  await page.reload();
  await page.waitForSelector('html[data-ready=true]');
}

async function save(page) {
  await page.click('#srt-submit');
  await page.waitForFunction(() => !document.getElementById('srt-done').hidden || document.getElementById('overwrite-dialog').open);
}

describe('cue editor', () => {
  let work;
  let audio;
  let other;
  let out;
  let transcriber;
  let server;
  let browser;
  let page;

  before(async () => {
    work = tempDir('cues');
    audio = makeAudio(path.join(work, 'Aula.mp3'), SOUND);
    other = makeAudio(path.join(work, 'Outra.mp3'), SOUND);
    out = path.join(work, 'legendas');
    transcriber = await startTranscriber({ segments: SEGMENTS });
    server = await startServer({ env: { MARLOFT_GROQ_URL: transcriber.url } });
    writeLegacyKey(server, 'chave-de-teste\n');
    browser = await openBrowser();
    page = await openPage(browser, server);
    await page.click('#tab-subs');
    await page.waitForFunction(() => document.getElementById('key-chip-text').textContent === 'Chave salva');
    // A cue a sentence.
    await page.fill('#subs-target', '2');
    await page.fill('#subs-min', '1');
    await page.fill('#subs-max', '4');
    await page.setInputFiles('#subs-file', audio);
    const reply = await replyTo(page, '/api/legenda', () => page.click('#subs-submit'));
    assert.equal(reply.error, undefined, reply.error);
    assert.equal(reply.cues.length, 5);
    await page.waitForSelector('.cue');
    await page.fill('#srt-folder', out);
  });

  after(async () => {
    assert.deepEqual(browser?.problems ?? [], []);
    await browser?.close();
    await server?.stop();
    await transcriber?.close();
    rmSync(work, { recursive: true, force: true });
  });

  test('edges snap to silences; split, merge and shift change the list, and undo takes each back', async () => {
    await openEditorOf(page, 2);
    // The end dragged near where the sound stops is held there; with Alt it goes where it is let go.
    await drag(page, 5.5, 5.07);
    await page.waitForFunction(() => document.querySelector('#cue-list > .cue:nth-child(2) .cue-end')?.value === '00:05.0');
    await drag(page, 5.0, 4.6, { alt: true });
    await page.waitForFunction(() => document.querySelector('.cue-end')?.value === '00:04.6');
    await page.click('#cue-undo');
    await page.waitForFunction(() => document.querySelector('.cue-end')?.value === '00:05.0');
    await page.click('.cue-cancel');

    // Split at the listening cursor, put by a click on the envelope.
    await openEditorOf(page, 2);
    const p = await pointAt(page, 4.0);
    await page.mouse.click(p.x, p.y);
    await page.click('.cue-split');
    await page.waitForFunction(() => document.querySelectorAll('#cue-list > .cue').length === 6);
    await page.click('.cue-cancel');
    assert.deepEqual((await times(page)).slice(1, 3), ['00:03.0 → 00:04.0', '00:04.0 → 00:05.0']);
    const texts = await page.$$eval('#cue-list > .cue .cue-text', (l) => l.map((n) => n.textContent));
    assert.equal(`${texts[1]} ${texts[2]}`, 'Hoje o assunto é cortar áudio.');
    assert.ok(texts[1] && texts[2], texts.join(' | '));
    await page.click('#cue-undo');
    await page.waitForFunction(() => document.querySelectorAll('#cue-list > .cue').length === 5);
    await page.click('#cue-redo');
    await page.waitForFunction(() => document.querySelectorAll('#cue-list > .cue').length === 6);
    await page.click('#cue-undo');
    await page.waitForFunction(() => document.querySelectorAll('#cue-list > .cue').length === 5);

    // Merge with the next, the time between included.
    await openEditorOf(page, 2);
    await page.click('.cue-merge');
    await page.waitForFunction(() => document.querySelectorAll('#cue-list > .cue').length === 4);
    assert.equal(await page.inputValue('.cue-input'), 'Hoje o assunto é cortar áudio. Primeiro, escolha o arquivo.');
    assert.equal(await page.inputValue('.cue-end'), '00:09.0');
    await page.click('#cue-undo');
    await page.waitForFunction(() => document.querySelectorAll('#cue-list > .cue').length === 5);

    // Shift from the fourth cue on; one that would run into the cue before is refused.
    await openEditorOf(page, 4);
    await page.fill('.cue-shift', '-1,5');
    await page.click('.cue-shift-go');
    assert.equal(await page.textContent('.cue-editor .err'), 'A legenda 4 começaria antes do fim da legenda 3.');
    await page.fill('.cue-shift', '-0,5');
    await page.click('.cue-shift-go');
    await page.waitForFunction(() => document.querySelector('#cue-list > .cue:nth-child(5) .cue-time').textContent === '00:13.0 → 00:15.5');
    await page.click('.cue-cancel');
    assert.deepEqual(await times(page), [
      '00:00.0 → 00:02.5', '00:03.0 → 00:05.0', '00:06.5 → 00:09.0', '00:09.5 → 00:12.0', '00:13.0 → 00:15.5']);

    // The file holds the list as shown, to the millisecond.
    await save(page);
    const srt = readFileSync(path.join(out, 'Aula_legenda.srt'), 'utf8');
    // Where the sound stops, as the service read it from the file.
    assert.match(srt, /\r?\n2\r?\n00:00:03,000 --> 00:00:0(4,99\d|5,0[0-2]\d)\r?\nHoje o assunto/);
    assert.match(srt, /\r?\n5\r?\n00:00:13,000 --> 00:00:15,500\r?\n/);
  });

  test('a cue read too fast or with a long line is marked in words, and re-wrapping breaks its lines', async () => {
    await openEditorOf(page, 5);
    const long = 'Esta legenda tem muito mais texto do que alguém consegue ler em tão pouco tempo, '.repeat(3).trim();
    assert.ok(long.length > 180);
    await page.fill('.cue-input', long);
    // The draft already says it while it is typed.
    assert.match(await page.textContent('.cue-draft-stats'), /car\/s · rápida/);
    await page.click('.cue-editor button[type=submit]');
    await page.waitForSelector('.cue-editor', { state: 'detached' });
    const row = '#cue-list > .cue:nth-child(5)';
    assert.match(await page.textContent(`${row} .cue-cps`), /^\d+,\d car\/s · rápida$/);
    assert.match(await page.textContent(`${row} .cue-width`), /car\.\/linha · longa$/);
    assert.equal(await page.getAttribute(`${row} .cue-cps`, 'data-over'), 'true');
    assert.equal(await page.getAttribute('#cue-list > .cue:nth-child(1) .cue-cps', 'data-over'), 'false');
    assert.match(await page.textContent('#subs-summary'), /1 acima dos limites de leitura$/);

    await openEditorOf(page, 1);
    await page.fill('.cue-input', 'Olá a todos e sejam muito bem-vindos ao nosso programa de hoje');
    await page.click('.cue-rewrap');
    await page.waitForFunction(() => document.querySelector('.cue-input')?.value.includes('\n'));
    const lines = (await page.inputValue('.cue-input')).split('\n');
    assert.equal(lines.length, 2);
    assert.ok(lines.every((l) => l.length <= 42), lines.join(' | '));
    await page.click('.cue-cancel');
    assert.equal(await page.textContent('#cue-list > .cue:nth-child(1) .cue-text'), lines.join('\n'));
    // The text box is of the page's dark theme.
    await openEditorOf(page, 1);
    const background = await page.$eval('.cue-input', (n) => getComputedStyle(n).backgroundColor);
    assert.equal(background, 'rgb(11, 18, 34)');
    await page.click('.cue-cancel');
  });

  test('saving over a file asks first: keep both, cancel or replace', async () => {
    const file = path.join(out, 'Aula_legenda.srt');
    writeFileSync(file, 'editado à mão\n');
    await save(page);
    assert.equal(await page.isVisible('#overwrite-dialog'), true);
    assert.deepEqual(await page.$$eval('#overwrite-list li', (l) => l.map((n) => n.textContent)), ['Aula_legenda.srt']);
    await page.click('#overwrite-keep');
    await page.waitForSelector('#srt-done:not([hidden])');
    assert.match(await page.textContent('#srt-done-text'), /^Aula_legenda \(2\)\.srt salvo em /);
    assert.equal(readFileSync(file, 'utf8'), 'editado à mão\n');

    await save(page);
    await page.click('#overwrite-cancel');
    assert.equal(existsSync(path.join(out, 'Aula_legenda (3).srt')), false);
    assert.equal(readFileSync(file, 'utf8'), 'editado à mão\n');

    await save(page);
    await page.click('#overwrite-replace');
    await page.waitForFunction(() => /^Aula_legenda\.srt salvo em /.test(document.getElementById('srt-done-text').textContent)
      && !document.getElementById('srt-done').hidden);
    assert.match(readFileSync(file, 'utf8'), /^1\r?\n00:00:00,000 --> /);
  });

  test('the batch asks about its files before sending any, and opens a recording\'s cues in the editor', async () => {
    const asked = transcriber.requests.length;
    await page.setInputFiles('#subs-file', [audio, other]);
    await page.waitForSelector('#subs-batch:not([hidden])');
    await page.click('#subs-submit');
    await page.waitForSelector('#overwrite-dialog[open]');
    assert.deepEqual(await page.$$eval('#overwrite-list li', (l) => l.map((n) => n.textContent)), ['Aula_legenda.srt']);
    assert.equal(transcriber.requests.length, asked, 'nothing is sent while the question is open');
    await page.click('#overwrite-keep');
    await page.waitForFunction(() => document.querySelectorAll('#subs-batch-list .batch-item.ready').length === 2, null, { timeout: 60000 });
    assert.equal(existsSync(path.join(out, 'Aula_legenda (3).srt')), true);
    assert.equal(existsSync(path.join(out, 'Outra_legenda.srt')), true);

    await page.click('#subs-batch-list .batch-item:nth-child(2) .batch-name');
    await page.waitForFunction(() => document.getElementById('subs-title').textContent === 'Outra.mp3');
    assert.equal(await count(page), 5);
    assert.equal(await page.getAttribute('#subs-batch-list .batch-item:nth-child(2) .batch-name', 'aria-current'), 'true');
    await openEditorOf(page, 3);
    await page.click('.cue-merge');
    await page.waitForFunction(() => document.querySelectorAll('#cue-list > .cue').length === 4);
    await page.click('.cue-cancel');
    await page.click('#subs-batch-clear');
  });

  test('a recording chosen again offers its edited cues back without a new transcription', async () => {
    // What the editor changed reaches the project a second after the last edit.
    await page.waitForTimeout(1600);
    page = await openPage(browser, server);
    await page.click('#tab-subs');
    const asked = transcriber.requests.length;
    await page.setInputFiles('#subs-file', other);
    await page.waitForSelector('#subs-resume-offer:not([hidden])');
    assert.match(await page.textContent('#subs-resume-text'), /^Continuar de onde parou\? 4 legendas editadas, hoje às /);
    await page.click('#subs-resume-go');
    await page.waitForFunction(() => document.querySelectorAll('#cue-list > .cue').length === 4);
    assert.equal(transcriber.requests.length, asked);
    assert.equal(await page.textContent('#subs-title'), 'Outra.mp3');
    assert.match(await page.textContent('#cue-list > .cue:nth-child(3) .cue-text'), /^Primeiro, escolha o arquivo\. Depois ouça/);

    // The cues saved from the project are written like any others.
    mkdirSync(out, { recursive: true });
    await save(page);
    if (await page.isVisible('#overwrite-dialog')) await page.click('#overwrite-replace');
    await page.waitForSelector('#srt-done:not([hidden])');
    assert.match(readFileSync(path.join(out, 'Outra_legenda.srt'), 'utf8'), /Primeiro, escolha o arquivo\. Depois ouça/);

    // Starting over leaves the offer and transcribes.
    await page.setInputFiles('#subs-file', audio);
    await page.waitForSelector('#subs-resume-offer:not([hidden])');
    await page.click('#subs-resume-fresh');
    assert.equal(await page.isHidden('#subs-resume-offer'), true);

    // The cut tab's project of the same file keeps the cues when it saves its own work.
    const saved = page.waitForResponse((r) => r.request().method() === 'POST' && new URL(r.url()).pathname === '/api/projeto')
      .then(() => {
        const folder = path.join(server.appdata, 'Marloft', 'projetos');
        const docs = readdirSync(folder).map((f) => JSON.parse(readFileSync(path.join(folder, f), 'utf8')));
        return docs.find((d) => d.arquivo.nome === 'Outra.mp3');
      });
    await page.click('#tab-cut');
    await page.setInputFiles('#cut-file', other);
    await page.click('#cut-submit');
    await page.waitForSelector('.clip');
    await page.click('#select-none');
    const project = await saved;
    assert.ok(project.trechos.length > 0);
    assert.equal(project.legendas.length, 4);
  });

  test('a recording only subtitled is listed by its cues and opens in the subtitle tab', async () => {
    const talk = makeAudio(path.join(work, 'Palestra.mp3'), [...SOUND, ['silence', 0.5]]);
    // The cut of the test before may still be saving: leave it.
    const leave = (d) => d.accept();
    page.on('dialog', leave);
    await reload(page);
    page.off('dialog', leave);
    await page.click('#tab-subs');
    await page.setInputFiles('#subs-file', talk);
    await replyTo(page, '/api/legenda', () => page.click('#subs-submit'));
    await page.waitForSelector('.cue');
    await openEditorOf(page, 1);
    await page.click('.cue-merge');
    await page.waitForFunction(() => document.querySelectorAll('#cue-list > .cue').length === 4);
    await page.click('.cue-cancel');
    await page.waitForTimeout(1600);

    // A reload, as the address is the same: the page starts empty and lists its recent projects.
    await reload(page);
    // The recent projects are on the cut tab's empty page; the page comes back on the tab it was left on.
    await page.click('#tab-cut');
    const item = page.locator('#recent-list .recent-item', { hasText: 'Palestra.mp3' });
    await item.waitFor();
    const meta = await item.locator('.recent-meta').textContent();
    assert.match(meta, /4 legendas/);
    assert.doesNotMatch(meta, /trecho/);
    await item.click();
    await page.waitForFunction(() => document.getElementById('tab-subs').getAttribute('aria-selected') === 'true');
    assert.equal(await page.textContent('#subs-file-info'), 'Escolha Palestra.mp3 para continuar.');
    await page.setInputFiles('#subs-file', talk);
    await page.waitForSelector('#subs-resume-offer:not([hidden])');
    await page.click('#subs-resume-go');
    await page.waitForFunction(() => document.querySelectorAll('#cue-list > .cue').length === 4);
    assert.equal(await page.textContent('#subs-title'), 'Palestra.mp3');
  });
});
