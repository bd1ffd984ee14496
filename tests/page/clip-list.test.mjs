// The clip list in the real page: a long list driven from the keyboard (End, Home, the page
// keys, Ctrl+A), ranges chosen with Shift and the mouse, the list as one stop of the tab order,
// and results that always match the input (a failed cut of another file, names typed after an
// export, the names shown for a joined export).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  makeAudio, openBrowser, openPage, replyTo, screenshot, startServer, startTranscriber, tempDir,
  writeLegacyKey,
} from './harness.mjs';

// Rows are drawn, and take their real height, a frame or more after they come into view; the
// page gets this many frames to settle before a test looks at where things are.
const SETTLE_FRAMES = 15;

async function settle(page) {
  await page.evaluate((n) => new Promise((done) => {
    const step = (left) => (left === 0 ? done() : requestAnimationFrame(() => step(left - 1)));
    step(n);
  }), SETTLE_FRAMES);
}

// Which row holds the focus, and whether all of it is inside the list's visible box.
function focusedRow(page) {
  return page.evaluate(() => {
    const row = document.activeElement.closest('.clip');
    if (!row) return { index: null, tag: document.activeElement.tagName, id: document.activeElement.id };
    const list = document.getElementById('clip-list').getBoundingClientRect();
    const r = row.getBoundingClientRect();
    return {
      index: Number(row.dataset.index),
      inView: r.top >= list.top - 0.5 && r.bottom <= list.bottom + 0.5,
      inName: document.activeElement.classList.contains('clip-name'),
    };
  });
}

// The list draws only the rows near the view: a row is found by its clip's place, not by its
// place among the rows in the page.
const row = (i) => `.clip[data-index="${i}"]`;

// The clips ticked among the rows drawn.
const checkedRows = (page) => page.$$eval('.clip', (rows) => rows
  .filter((r) => r.querySelector('.clip-check').checked).map((r) => Number(r.dataset.index)));

// Scrolls the list back to its first rows, as the user's wheel would.
async function scrollToTop(page) {
  await page.$eval('#clip-list', (ul) => { ul.scrollTop = 0; });
  await settle(page);
}

describe('a long list', () => {
  // Sentences of one, two and three lengths, so that rows differ in height as real ones do.
  const COUNT = 300;
  const SEGMENTS = Array.from({ length: COUNT }, (_, i) => ({
    start: i * 2,
    end: i * 2 + 1.8,
    text: `Frase ${i + 1}, dita devagar para que o trecho tenha algumas palavras a mais. `.repeat(1 + (i % 3)).trim(),
  }));
  let work;
  let transcriber;
  let server;
  let browser;
  let page;

  before(async () => {
    work = tempDir('list');
    const audio = makeAudio(path.join(work, 'palestra.wav'), [['tone', COUNT * 2]], { rate: 16000 });
    transcriber = await startTranscriber({ segments: SEGMENTS });
    server = await startServer({ env: { MARLOFT_GROQ_URL: transcriber.url } });
    writeLegacyKey(server, 'chave-de-teste');
    browser = await openBrowser();
    page = await openPage(browser, server);
    await page.setInputFiles('#cut-file', audio);
    await page.check('input[name=mode][value=whisper]', { force: true });
    await page.fill('#cut-target', '1');
    await page.fill('#cut-min', '0,5');
    await page.fill('#cut-max', '2');
    const reply = await replyTo(page, '/api/processar', () => page.click('#cut-submit'));
    assert.equal(reply.error, undefined, `processing failed: ${reply.error}`);
    assert.equal(reply.clips.length, COUNT);
    await page.waitForSelector('.clip');
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await transcriber?.close();
    rmSync(work, { recursive: true, force: true });
  });

  test('End, Home and the page keys move the focus and keep the focused row in view', async () => {
    await page.focus(row(0));
    // Each step: the key, then where the focus must be (a number, or a check of the index).
    const steps = [
      ['End', COUNT - 1],
      ['Home', 0],
      // Twice: the second time the rows near the end have been drawn once, with their real
      // heights, and the ones near the top are estimated again.
      ['End', COUNT - 1],
      ['ArrowUp', COUNT - 2],
      ['Home', 0],
      ['PageDown', (i) => i > 1],
      ['PageDown', (i) => i > 3],
      ['PageUp', (i) => i >= 1 && i < 4],
      ['End', COUNT - 1],
      ['PageUp', (i) => i < COUNT - 2],
      ['PageDown', COUNT - 1],
      ['PageDown', COUNT - 1],
    ];
    let previous = 0;
    for (const [key, expected] of steps) {
      await page.keyboard.press(key);
      await settle(page);
      const at = await focusedRow(page);
      const ok = typeof expected === 'number' ? at.index === expected : expected(at.index);
      assert.ok(ok, `${key} from row ${previous} focused row ${at.index}`);
      assert.equal(at.inView, true, `${key}: row ${at.index} has the focus but is out of view`);
      previous = at.index;
    }
    await screenshot(page, 'long-list-end.png');
  });

  test('Ctrl+A selects every clip, but in a name field it selects the text', async () => {
    await page.click('#select-none');
    await scrollToTop(page);
    await page.focus(row(2));
    await page.keyboard.press('Control+a');
    assert.equal(await page.textContent('#selection-count'), `${COUNT} de ${COUNT} selecionados`);
    assert.equal(await page.isChecked('#select-all'), true);

    await page.keyboard.press('Enter');
    await page.keyboard.press('F2');
    assert.deepEqual(await focusedRow(page), { index: 2, inView: true, inName: true });
    await page.keyboard.type('abertura');
    await page.keyboard.press('Control+a');
    assert.equal(await page.textContent('#selection-count'), `${COUNT - 1} de ${COUNT} selecionados`);
    assert.equal(await page.evaluate(() => {
      const input = document.activeElement;
      return input.value.slice(input.selectionStart, input.selectionEnd);
    }), 'abertura');
    await page.keyboard.press('Delete');
    await page.keyboard.press('Escape');
    assert.deepEqual(await focusedRow(page), { index: 2, inView: true, inName: false });
  });

  test('Shift-click selects from the focused row to the row clicked, either way', async () => {
    await page.click('#select-none');
    await scrollToTop(page);
    await page.click(`${row(2)} .clip-num`);
    await page.click(`${row(6)} .clip-num`, { modifiers: ['Shift'] });
    assert.deepEqual(await checkedRows(page), [2, 3, 4, 5, 6]);
    assert.equal((await focusedRow(page)).index, 6, 'the row clicked takes the focus');
    assert.equal(await page.evaluate(() => String(window.getSelection())), '', 'no text was selected on the way');
    // A check box clicked with Shift gives the whole range its own new state: here, off.
    await page.click(`${row(4)} .clip-check`, { modifiers: ['Shift'] });
    assert.deepEqual(await checkedRows(page), [2, 3]);
    // Upwards, from the box just clicked.
    await page.click(`${row(0)} .clip-time`, { modifiers: ['Shift'] });
    assert.deepEqual(await checkedRows(page), [0, 1, 2, 3, 4]);
    assert.equal(await page.textContent('#selection-count'), `5 de ${COUNT} selecionados`);
    assert.equal(await page.textContent('#export-submit'), 'Exportar 5 trechos');
  });

  test('the list is one stop of the tab order, and keeps its row when the focus comes back', async () => {
    const tabbable = await page.$$eval('#clip-list *', (nodes) => nodes.filter((n) => n.tabIndex >= 0).length);
    assert.equal(tabbable, 1, 'one element of the list is in the tab order');
    const at = () => page.evaluate(() => {
      const a = document.activeElement;
      const row = a.closest('.clip');
      if (row) return `${a.classList.contains('clip-name') ? 'name' : 'row'} ${row.dataset.index}`;
      return a.closest('#export-form') ? 'export panel' : a.id;
    });
    await scrollToTop(page);
    await page.click(`${row(5)} .clip-num`);
    await page.keyboard.press('ArrowDown');
    // From where the focus is, the keys pressed, and where the focus must go.
    const steps = [
      ['select-none', 'Tab', 'row 6'],
      ['row 6', 'Tab', 'export panel'],
      ['export panel', 'Shift+Tab', 'row 6'],
      ['row 6', 'Shift+Tab', 'select-none'],
      ['select-none', 'Tab', 'row 6'],
      ['row 6', 'F2', 'name 6'],
      ['name 6', 'Tab', 'export panel'],
      ['export panel', 'Shift+Tab', 'row 6'],
      ['row 6', 'End', `row ${COUNT - 1}`],
      [`row ${COUNT - 1}`, 'Shift+Tab', 'select-none'],
      ['select-none', 'Tab', `row ${COUNT - 1}`],
      [`row ${COUNT - 1}`, 'Tab', 'export panel'],
    ];
    await page.focus('#select-none');
    for (const [from, keys, to] of steps) {
      assert.equal(await at(), from);
      await page.keyboard.press(keys);
      assert.equal(await at(), to, `${keys} from ${from}`);
    }
    await page.keyboard.press('Shift+Tab');
    await settle(page);
    assert.equal((await focusedRow(page)).inView, true, 'the row the focus comes back to is in view');
  });

  test('a new cut in another mode, undone and redone, brings back its mode, its settings and the SRT choice', async () => {
    const shown = () => page.evaluate(() => ({
      count: Number(document.querySelector('.clip').getAttribute('aria-setsize')),
      mode: document.getElementById('cut-summary').textContent.split(' · ').pop(),
      srt: !document.getElementById('srt-toggle').hidden,
      offer: !document.getElementById('recut').hidden,
    }));
    assert.deepEqual(await shown(), {
      count: COUNT, mode: 'Transcrição', srt: true, offer: false,
    });
    await page.check('input[name=mode][value=fixed]', { force: true });
    await page.fill('#cut-fixed', '60');
    await page.waitForSelector('#recut:not([hidden])');
    const reply = await replyTo(page, '/api/recortar', () => page.click('#recut-run'));
    assert.equal(reply.clips.length, 10, `re-cut: ${reply.error}`);
    await page.waitForFunction(() => document.querySelector('.clip').getAttribute('aria-setsize') === '10');
    const fixed = {
      count: 10, mode: 'Duração fixa', srt: false, offer: false,
    };
    assert.deepEqual(await shown(), fixed, 'fixed blocks have no text to make subtitles of');
    await page.click('#edit-undo');
    // The settings typed are the fixed ones again, not those of the clips on view: a new cut is offered.
    assert.deepEqual(await shown(), {
      count: COUNT, mode: 'Transcrição', srt: true, offer: true,
    });
    await page.click('#edit-redo');
    assert.deepEqual(await shown(), fixed);
    await page.click('#edit-undo');
  });
});

describe('5,000 clips', () => {
  let work;
  let server;
  let browser;
  let page;

  before(async () => {
    work = tempDir('list5000');
    const audio = makeAudio(path.join(work, 'aula longa.wav'), [['tone', 1000]], { rate: 8000 });
    server = await startServer();
    browser = await openBrowser();
    page = await openPage(browser, server);
    await page.setInputFiles('#cut-file', audio);
    await page.check('input[name=mode][value=fixed]', { force: true });
    await page.fill('#cut-fixed', '0,2');
    const reply = await replyTo(page, '/api/processar', () => page.click('#cut-submit'));
    assert.equal(reply.clips?.length, 5000, `processing: ${reply.error}`);
    await page.waitForSelector('.clip');
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    rmSync(work, { recursive: true, force: true });
  });

  test('the page holds the rows in view, each saying which of the 5,000 it is', async () => {
    const rows = await page.$$eval('.clip', (r) => r.length);
    assert.ok(rows > 5 && rows < 200, `${rows} rows in the page`);
    assert.equal(await page.getAttribute(row(0), 'aria-label'), 'Trecho 1 de 5000, de 00:00.0 a 00:00.2, duração 00:00.2, selecionado');
    assert.equal(await page.getAttribute(row(0), 'aria-posinset'), '1');
    assert.equal(await page.getAttribute(row(0), 'aria-setsize'), '5000');
    assert.equal(await page.textContent('#export-submit'), 'Exportar 5000 trechos');
  });

  test('End, Home and Ctrl+A act on all of them', async () => {
    await page.click('#select-none');
    assert.equal(await page.textContent('#selection-count'), '0 de 5000 selecionados');
    await page.focus(row(0));
    await page.keyboard.press('End');
    await settle(page);
    assert.deepEqual(await focusedRow(page), { index: 4999, inView: true, inName: false });
    assert.equal(await page.getAttribute(row(4999), 'aria-posinset'), '5000');
    await page.keyboard.press('Control+a');
    assert.equal(await page.textContent('#selection-count'), '5000 de 5000 selecionados');
    assert.equal(await page.textContent('#export-submit'), 'Exportar 5000 trechos');
    assert.equal(await page.isChecked(`${row(4999)} .clip-check`), true);
    await page.keyboard.press('Home');
    await settle(page);
    assert.deepEqual(await focusedRow(page), { index: 0, inView: true, inName: false });
    assert.equal(await page.isChecked(`${row(0)} .clip-check`), true);
    // The names a blank field shows follow the ticked clips before it when the files are
    // numbered in the order of the selection, far down the list too.
    await page.selectOption('#exp-numbering', 'selecao');
    await page.focus(row(0));
    await page.keyboard.press('Enter');
    await page.keyboard.press('End');
    await settle(page);
    assert.equal(await page.getAttribute(`${row(4999)} .clip-name`, 'placeholder'), 'aula longa_4999');
    await page.selectOption('#exp-numbering', 'lista');
    assert.equal(await page.getAttribute(`${row(4999)} .clip-name`, 'placeholder'), 'aula longa_5000');
    assert.equal(await page.textContent('#export-submit'), 'Exportar 4999 trechos');
  });

  test('a name typed far down the list stays with its clip when the row leaves the page and comes back', async () => {
    await page.fill(`${row(4999)} .clip-name`, 'encerramento');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Home');
    await settle(page);
    assert.equal(await page.$(row(4999)), null, 'the last row left the page');
    await page.keyboard.press('End');
    await settle(page);
    assert.equal(await page.inputValue(`${row(4999)} .clip-name`), 'encerramento');
  });
});

describe('results that match the input', () => {
  const STRETCHES = [['tone', 3], ['silence', 1], ['tone', 3], ['silence', 1], ['tone', 3]];
  let work;
  let audio;
  let broken;
  let server;
  let browser;
  let page;
  let out;
  // The questions the page asked (window.confirm), and how the next one is answered.
  const questions = [];
  let answer = 'dismiss';

  async function waitFor(check, what, timeout = 10000) {
    const t0 = Date.now();
    while (!check()) {
      if (Date.now() - t0 > timeout) throw new Error(`timed out waiting for ${what}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  async function cut(file) {
    await page.setInputFiles('#cut-file', file);
    return replyTo(page, '/api/processar', () => page.click('#cut-submit'));
  }

  async function exportClips() {
    const reply = await replyTo(page, '/api/exportar', async () => {
      const sent = await page.evaluate(() => window.replies.length);
      await page.click('#export-submit');
      // The files of the earlier export are in the folder: the page asks before replacing them.
      const answer = await page.waitForFunction((n) => {
        if (document.getElementById('overwrite-dialog').open) return 'asked';
        const found = window.replies.slice(n).find((x) => x.url.startsWith('/api/existentes'));
        return found && JSON.parse(found.text).existentes?.length === 0 ? 'none' : null;
      }, sent);
      if (await answer.jsonValue() === 'asked') await page.click('#overwrite-replace');
    });
    assert.equal(reply.error, undefined, `export failed: ${reply.error}`);
    await page.waitForSelector('#export-done:not([hidden])');
  }

  const placeholders = () => page.$$eval('.clip-name', (inputs) => inputs.map((i) => i.placeholder));

  before(async () => {
    work = tempDir('match');
    audio = makeAudio(path.join(work, 'entrevista.wav'), STRETCHES);
    broken = path.join(work, 'gravação danificada.mp3');
    writeFileSync(broken, 'isto não é áudio\n'.repeat(200));
    out = path.join(work, 'saída');
    server = await startServer();
    browser = await openBrowser();
    page = await openPage(browser, server);
    page.on('dialog', (d) => {
      questions.push(d.message());
      return answer === 'accept' ? d.accept() : d.dismiss();
    });
    await page.check('input[name=mode][value=silence]', { force: true });
    await page.fill('#cut-target', '3');
    await page.fill('#cut-min', '1');
    await page.fill('#cut-max', '4');
    const reply = await cut(audio);
    assert.equal(reply.clips.length, 3);
    await page.waitForSelector('.clip');
    await page.fill('#exp-folder', out);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    rmSync(work, { recursive: true, force: true });
  });

  test('"no arquivo unido" is shown only on the clips that go into the joined file', async () => {
    await page.uncheck('.clip:nth-child(2) .clip-check');
    assert.deepEqual(await placeholders(), ['entrevista_001', 'não será exportado', 'entrevista_003']);
    await page.check('#exp-join');
    assert.deepEqual(await placeholders(), ['no arquivo unido', 'não será exportado', 'no arquivo unido']);
    await page.check('.clip:nth-child(2) .clip-check');
    assert.deepEqual(await placeholders(), ['no arquivo unido', 'no arquivo unido', 'no arquivo unido']);
    await page.uncheck('#exp-join');
  });

  test('names typed after an export are not thrown away by a new cut without asking', async () => {
    await page.fill('.clip:nth-child(1) .clip-name', 'abertura');
    await exportClips();
    // Every name typed is in a file now: cutting again asks nothing.
    await cut(audio);
    await page.waitForFunction(() => document.querySelector('.clip-name').value === '');
    assert.deepEqual(questions, []);

    await page.fill('.clip:nth-child(1) .clip-name', 'abertura');
    await exportClips();
    await page.fill('.clip:nth-child(3) .clip-name', 'encerramento');
    // Progress polls may still be answered; only a cut counts here.
    const cuts = () => page.evaluate(() => window.replies.filter((x) => x.url.startsWith('/api/processar')).length);
    const sent = await cuts();
    await page.click('#cut-submit');
    await waitFor(() => questions.length > 0, 'the question before a new cut');
    assert.match(questions.pop(), /descarta os nomes que você digitou/);
    assert.equal(await page.isHidden('#cut-busy'), true, 'nothing is sent after "no"');
    assert.equal(await cuts(), sent);
    assert.equal(await page.inputValue('.clip:nth-child(3) .clip-name'), 'encerramento');

    answer = 'accept';
    await cut(audio);
    answer = 'dismiss';
    assert.match(questions.pop(), /descarta os nomes que você digitou/);
    await page.waitForFunction(() => document.querySelectorAll('.clip-name')[2].value === '');
    assert.deepEqual(questions, []);
  });

  test('a failed cut of another file keeps the clips on view, and says which file failed', async () => {
    await page.fill('.clip:nth-child(2) .clip-name', 'meio da conversa');
    answer = 'accept';
    const reply = await cut(broken);
    answer = 'dismiss';
    assert.match(questions.pop(), /^Cortar outro arquivo descarta os nomes que você digitou/);
    assert.match(reply.error, /^Falha no processamento/);
    const banner = page.locator('.banner', { hasText: 'Não foi possível cortar gravação danificada.mp3' });
    await banner.waitFor();
    // Nothing the user had is lost: the clips, the name typed, and their file in the drop zone.
    assert.equal(await page.textContent('#cut-title'), 'entrevista.wav');
    assert.equal(await page.locator('.clip').count(), 3);
    assert.equal(await page.inputValue('.clip:nth-child(2) .clip-name'), 'meio da conversa');
    assert.equal(await page.textContent('#cut-file-name'), 'entrevista.wav');
    await screenshot(page, 'failed-cut-of-another-file.png');
    await banner.locator('button[aria-label="Fechar aviso"]').click();
    await page.fill('.clip:nth-child(2) .clip-name', '');
    assert.deepEqual(questions, []);
  });

  test('a prefix typed for one file does not name the next file\'s clips; a pattern of file names does', async () => {
    const other = makeAudio(path.join(work, 'aula 3.wav'), STRETCHES);
    await page.fill('#exp-prefix', 'entrevista-parte');
    await page.check('#exp-join');
    await page.fill('#exp-join-name', 'entrevista inteira');
    await page.uncheck('#exp-join');
    await cut(other);
    await page.waitForFunction(() => document.getElementById('cut-title').textContent === 'aula 3.wav');
    assert.equal(await page.inputValue('#exp-prefix'), '');
    assert.equal(await page.getAttribute('#exp-prefix', 'placeholder'), 'aula 3');
    assert.equal(await page.inputValue('#exp-join-name'), '');
    assert.deepEqual(await placeholders(), ['aula 3_001', 'aula 3_002', 'aula 3_003']);

    await page.fill('#exp-prefix', '{arquivo}_bloco');
    await page.waitForFunction(() => document.querySelector('.clip-name').placeholder === 'aula 3_bloco_001');
    await cut(audio);
    await page.waitForFunction(() => document.getElementById('cut-title').textContent === 'entrevista.wav');
    assert.equal(await page.inputValue('#exp-prefix'), '{arquivo}_bloco');
    assert.deepEqual(await placeholders(), ['entrevista_bloco_001', 'entrevista_bloco_002', 'entrevista_bloco_003']);
    await page.fill('#exp-prefix', '');
  });
});
