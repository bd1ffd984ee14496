// Lists of clips in the real page against the real service: every form written for the ticked
// clips or all of them; each list that can come back imported into clips changed since, giving
// the same clips as one undo step; lists that cannot be read leaving everything as it was; and
// the cut tab's subtitles as WebVTT, beside the clips and beside a joined file.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  existsSync, readFileSync, readdirSync, rmSync, writeFileSync,
} from 'node:fs';
import path from 'node:path';
import {
  makeAudio, openBrowser, openPage, replyTo, startServer, startTranscriber, tempDir, writeLegacyKey,
} from './harness.mjs';

const SEGMENTS = [
  { start: 0.0, end: 2.4, text: ' Bom dia, pessoal.' },
  { start: 3.0, end: 5.6, text: 'Hoje: "listas" de trechos.' },
  { start: 6.2, end: 8.8, text: 'Até logo & obrigado <3' },
  { start: 9.4, end: 11.9, text: 'Fim.' },
];

const row = (i) => `.clip[data-index="${i}"]`;

// The page's own record of the clips.
const sessionClips = (page) => page.evaluate(async () => {
  const { session } = await import('/store.js');
  return session.clips.map((c) => ({
    start: c.start, end: c.end, name: c.name, text: c.text, checked: c.checked,
  }));
});

const storedSettings = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('marloft.settings')));

// The text of the last banner with `title`, once one says `part`.
async function bannerSaying(page, title, part) {
  const handle = await page.waitForFunction(([t, p]) => [...document.querySelectorAll('.banner')]
    .map((b) => (b.dataset.title === t ? b.dataset.message : null))
    .find((m) => m && m.includes(p)) ?? null, [title, part], { timeout: 20000 });
  return handle.jsonValue();
}

describe('lists of clips', () => {
  let work;
  let audio;
  let transcriber;
  let server;
  let browser;
  let page;
  let out;
  let cut; // the clips as cut, with two of them named

  before(async () => {
    work = tempDir('lists');
    audio = makeAudio(path.join(work, 'Aula.mp3'), SEGMENTS.flatMap((s, i) => [
      ['tone', s.end - s.start], ['silence', i + 1 < SEGMENTS.length ? SEGMENTS[i + 1].start - s.end : 0.5]]));
    transcriber = await startTranscriber({ segments: SEGMENTS });
    server = await startServer({ env: { MARLOFT_GROQ_URL: transcriber.url } });
    writeLegacyKey(server, 'chave-de-teste');
    browser = await openBrowser();
    page = await openPage(browser, server);
    await page.check('input[name=mode][value=whisper]', { force: true });
    await page.fill('#cut-target', '2');
    await page.fill('#cut-min', '1');
    await page.fill('#cut-max', '3');
    await page.setInputFiles('#cut-file', audio);
    const reply = await replyTo(page, '/api/processar', () => page.click('#cut-submit'));
    assert.equal(reply.error, undefined, `processing failed: ${reply.error}`);
    assert.equal(reply.clips.length, 4);
    await page.waitForSelector(row(3));
    out = path.join(work, 'listas');
    await page.fill('#exp-folder', out);
    await page.fill(`${row(0)} .clip-name`, "Abertura, 'um'");
    await page.fill(`${row(2)} .clip-name`, 'três');
    cut = await sessionClips(page);
    assert.deepEqual(cut.map((c) => c.name), ["Abertura, 'um'", '', 'três', '']);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await transcriber?.close();
    rmSync(work, { recursive: true, force: true });
  });

  async function exportList(form, scope) {
    await page.selectOption('#list-form', form);
    await page.selectOption('#list-scope', scope);
    const reply = await replyTo(page, '/api/lista', () => page.click('#list-export'));
    assert.equal(reply.error, undefined, `${form}: ${reply.error}`);
    await page.waitForFunction((f) => document.getElementById('export-done-text').textContent.includes(f), reply.arquivo);
    return path.join(out, reply.arquivo);
  }

  test('every form is written for the ticked clips, or for all of them, and the choice is kept', async () => {
    await page.uncheck(`${row(1)} .clip-check`);
    const ticked = await exportList('csv', 'marcados');
    assert.equal(path.basename(ticked), 'Aula_trechos.csv');
    const lines = (file) => readFileSync(file, 'utf8').split('\r\n').filter(Boolean);
    assert.equal(lines(ticked).length, 1 + 3);
    assert.match(await page.textContent('#export-done-text'), /^Lista de 3 trechos salva como Aula_trechos\.csv em /);
    const csv = lines(await exportList('csv', 'todos'));
    assert.equal(csv[0], 'inicio,fim,duracao,nome,texto');
    assert.equal(csv.length, 1 + 4);
    // Named as the export names the files: a clip without a name by its place in the list.
    assert.match(csv[1], /,"Abertura, 'um'",/);
    assert.match(csv[2], /,Aula_002,/);
    const files = {
      rotulos: 'Aula_rotulos.txt', cue: 'Aula_unido.cue', capitulos: 'Aula_capitulos.txt', json: 'Aula_trechos.json',
    };
    for (const [form, name] of Object.entries(files)) {
      assert.equal(path.basename(await exportList(form, 'todos')), name);
    }
    assert.match(readFileSync(path.join(out, 'Aula_capitulos.txt'), 'utf8'), /^00:00 Abertura, 'um'\r?\n/);
    assert.match(readFileSync(path.join(out, 'Aula_unido.cue'), 'utf8'), /FILE "Aula_unido\.mp3" MP3/);
    assert.deepEqual(readdirSync(out).sort(), [...Object.values(files), 'Aula_trechos.csv'].sort());
    const kept = (await storedSettings(page)).export;
    assert.equal(kept.listForm, 'json');
    assert.equal(kept.listScope, 'todos');
    await page.check(`${row(1)} .clip-check`);
  });

  test('a list written and imported into clips changed since gives the same clips, as one undo step', async () => {
    // The names the lists carry: those typed, and the export's own for the others.
    const names = cut.map((c, i) => c.name || `Aula_00${i + 1}`);
    for (const [form, carriesText] of [['csv', true], ['json', true], ['rotulos', false]]) {
      const file = await exportList(form, 'todos');
      // Changed since: the first clip deleted.
      await page.focus(row(0));
      await page.keyboard.press('Delete');
      const edited = await sessionClips(page);
      assert.equal(edited.length, 3, form);

      await replyTo(page, '/api/trechos', () => page.setInputFiles('#list-file', file));
      await page.waitForFunction(() => /trechos importados/.test(document.getElementById('edit-status').textContent));
      const imported = await sessionClips(page);
      assert.equal(imported.length, cut.length, form);
      imported.forEach((c, i) => {
        assert.ok(Math.abs(c.start - cut[i].start) <= 0.001 && Math.abs(c.end - cut[i].end) <= 0.001, `${form} ${i}: ${c.start}-${c.end}`);
        assert.equal(c.name, names[i], `${form} ${i}`);
        assert.equal(c.text, carriesText ? cut[i].text : '', `${form} ${i}`);
        assert.equal(c.checked, true);
      });
      assert.equal(await page.inputValue(`${row(0)} .clip-name`), names[0]);
      // The service already holds the clips as shown: nothing is sent again before listening.
      assert.equal(await page.evaluate(async () => (await import('/store.js')).session.synced), true);
      assert.equal(await page.getAttribute('#edit-undo', 'title'), `Desfazer: importar ${path.basename(file)} (Ctrl+Z)`);

      await page.click('#edit-undo');
      const undone = await sessionClips(page);
      assert.deepEqual(undone.map((c) => [c.start, c.end, c.name]), edited.map((c) => [c.start, c.end, c.name]), form);
      await page.click('#edit-redo');
      assert.deepEqual((await sessionClips(page)).map((c) => c.name), names, form);
      // Back to the clips as cut, for the next form.
      await page.click('#edit-undo');
      await page.click('#edit-undo');
      assert.deepEqual(await sessionClips(page), cut, form);
    }
  });

  test('a list that cannot be read whole changes nothing, and says which line and why', async () => {
    const before = await sessionClips(page);
    const undoTitle = await page.getAttribute('#edit-undo', 'title');
    const cases = [
      ['ruim.csv', 'inicio,fim,nome\n0,1,a\n5,3,b\n', 'Lista não importada: linha 3: o fim vem antes do início (início 5 s, fim 3 s).'],
      ['longa.txt', '0\t1\tum\n1\t999\tdois\n', 'Lista não importada: linha 2: o trecho termina em 999 s, depois do fim do áudio'],
      ['Aula_unido.cue', readFileSync(path.join(out, 'Aula_unido.cue'), 'utf8'), 'Lista não importada: uma folha CUE dá os lugares dos trechos no arquivo unido'],
    ];
    for (const [name, text, message] of cases) {
      const file = path.join(work, name);
      writeFileSync(file, text);
      await page.setInputFiles('#list-file', file);
      assert.ok((await bannerSaying(page, 'Lista não importada', message)).startsWith(message), name);
      assert.deepEqual(await sessionClips(page), before, name);
      assert.equal(await page.getAttribute('#edit-undo', 'title'), undoTitle, name);
    }
    // Too large to be a list: refused before it is sent.
    const large = path.join(work, 'grande.csv');
    writeFileSync(large, Buffer.alloc(16 * 1024 * 1024 + 1, 0x20));
    const asked = await page.evaluate(() => window.replies.filter((r) => r.url.startsWith('/api/lista/ler')).length);
    await page.setInputFiles('#list-file', large);
    assert.match(await bannerSaying(page, 'Lista não importada', 'grande.csv'), /no máximo 16 MiB/);
    assert.equal(await page.evaluate(() => window.replies.filter((r) => r.url.startsWith('/api/lista/ler')).length), asked);
    assert.deepEqual(await sessionClips(page), before);
  });

  test('the cut tab writes its subtitles as WebVTT, beside the clips and beside a joined file', async () => {
    assert.equal(await page.isDisabled('#exp-subs-format'), !(await page.isChecked('#exp-srt')));
    await page.check('#exp-srt');
    await page.selectOption('#exp-subs-format', 'vtt');
    const separate = path.join(work, 'vtt');
    await page.fill('#exp-folder', separate);
    const reply = await replyTo(page, '/api/exportar', () => page.click('#export-submit'));
    assert.equal(reply.error, undefined, reply.error);
    const files = readdirSync(separate);
    assert.ok(files.includes('Aula.vtt'), files.join(', '));
    assert.equal(files.some((f) => f.endsWith('.srt')), false, files.join(', '));
    assert.match(readFileSync(path.join(separate, 'Aula.vtt'), 'utf8'), /^WEBVTT\r?\n\r?\n00:00:00\.000 --> /);

    const joined = path.join(work, 'vtt-unido');
    await page.fill('#exp-folder', joined);
    await page.check('#exp-join');
    const joinedReply = await replyTo(page, '/api/exportar', () => page.click('#export-submit'));
    assert.equal(joinedReply.error, undefined, joinedReply.error);
    assert.deepEqual(readdirSync(joined).sort(), ['Aula.vtt', 'Aula_unido.mp3', 'Aula_unido.vtt']);
    assert.match(await page.textContent('#export-done-text'), /^1 arquivo de áudio e 2 legendas salvos em /);

    assert.equal((await storedSettings(page)).export.subtitleFormat, 'vtt');
    await page.reload();
    await page.waitForSelector('html[data-ready=true]');
    assert.equal(await page.inputValue('#exp-subs-format'), 'vtt');
    assert.equal(existsSync(path.join(joined, 'Aula_unido.srt')), false);
  });
});
