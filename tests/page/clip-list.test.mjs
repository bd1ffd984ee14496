// The clip list in the real page: a long list driven from the keyboard (End, Home, the page
// keys, Ctrl+A), ranges chosen with Shift and the mouse, and the list as one stop of the tab
// order.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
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

const checkedRows = (page) => page.$$eval('.clip', (rows) => rows
  .map((r, i) => (r.querySelector('.clip-check').checked ? i : -1)).filter((i) => i >= 0));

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
    await page.focus('.clip:nth-child(1)');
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
    await page.focus('.clip:nth-child(3)');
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
    await page.click('.clip:nth-child(3) .clip-num');
    await page.click('.clip:nth-child(7) .clip-num', { modifiers: ['Shift'] });
    assert.deepEqual(await checkedRows(page), [2, 3, 4, 5, 6]);
    assert.equal((await focusedRow(page)).index, 6, 'the row clicked takes the focus');
    assert.equal(await page.evaluate(() => String(window.getSelection())), '', 'no text was selected on the way');
    // A check box clicked with Shift gives the whole range its own new state: here, off.
    await page.click('.clip:nth-child(5) .clip-check', { modifiers: ['Shift'] });
    assert.deepEqual(await checkedRows(page), [2, 3]);
    // Upwards, from the box just clicked.
    await page.click('.clip:nth-child(1) .clip-time', { modifiers: ['Shift'] });
    assert.deepEqual(await checkedRows(page), [0, 1, 2, 3, 4]);
    assert.equal(await page.textContent('#selection-count'), `5 de ${COUNT} selecionados`);
    assert.equal(await page.textContent('#export-submit'), 'Exportar 5 trechos');
  });

  test('the list is one stop of the tab order, and keeps its row when the focus comes back', async () => {
    const tabbable = await page.$$eval('#clip-list *', (nodes) => nodes.filter((n) => n.tabIndex >= 0).length);
    assert.equal(tabbable, 1, 'one element of the list is in the tab order');
    await page.click('.clip:nth-child(6) .clip-num');
    await page.keyboard.press('ArrowDown');
    await page.focus('#select-none');
    await page.keyboard.press('Tab');
    assert.equal((await focusedRow(page)).index, 6, 'Tab enters the list at the row last focused');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => Boolean(document.activeElement.closest('#export-form'))), true,
      'the next Tab goes on to the export panel');
    await page.keyboard.press('Shift+Tab');
    assert.equal((await focusedRow(page)).index, 6);
  });
});
