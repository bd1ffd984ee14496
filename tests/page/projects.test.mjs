// Projects in the real page against the real service: a cut, named, ticked and edited, saved by
// itself; after a reload, choosing the same file offers to continue and brings everything back,
// undo included; a file changed since is not restored; a save that fails says so and closing
// then asks first.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  makeAudio, openBrowser, openPage, replyTo, screenshot, startServer, tempDir,
} from './harness.mjs';

const STRETCHES = [['tone', 3], ['silence', 1], ['tone', 3], ['silence', 1], ['tone', 3]];

describe('a project that saves itself', () => {
  let work;
  let audio;
  let server;
  let browser;
  let page;

  // The clips as the list shows them.
  const shown = () => page.$$eval('.clip', (rows) => rows.map((r) => ({
    range: r.querySelector('.range').textContent,
    name: r.querySelector('.clip-name').value,
    checked: r.querySelector('.clip-check').checked,
  })));

  // The next save of the project, as the service answered it.
  async function saved(action) {
    const reply = await replyTo(page, '/api/projeto', action);
    assert.equal(reply.error, undefined, `save: ${reply.error}`);
    return reply;
  }

  async function choose(file) {
    await page.setInputFiles('#cut-file', file);
  }

  before(async () => {
    work = tempDir('projects');
    audio = makeAudio(path.join(work, 'aula.wav'), STRETCHES);
    server = await startServer();
    browser = await openBrowser();
    page = await openPage(browser, server);
    await page.fill('#cut-target', '3');
    await page.fill('#cut-min', '1');
    await page.fill('#cut-max', '4');
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    rmSync(work, { recursive: true, force: true });
  });

  test('cut, named, ticked and edited, then reloaded: Continuar brings it all back, undo included', async () => {
    await choose(audio);
    const cut = await replyTo(page, '/api/processar', () => page.click('#cut-submit'));
    assert.equal(cut.clips.length, 3);
    await page.waitForSelector('.clip');
    await page.fill('.clip:nth-child(1) .clip-name', 'abertura');
    await page.uncheck('.clip:nth-child(3) .clip-check');
    await page.fill('#exp-prefix', 'aula-parte');
    const reply = await saved(async () => {
      await page.focus('.clip:nth-child(2)');
      await page.keyboard.press('Delete');
    });
    assert.equal(reply.projeto.trechos, 2);
    assert.equal(reply.projeto.nomeados, 1);
    const before = await shown();
    assert.equal(before.length, 2);

    await page.reload();
    await page.waitForSelector('html[data-ready=true]');
    // The empty page lists it.
    await page.waitForSelector('#recent-projects:not([hidden])');
    assert.match(await page.textContent('#recent-list'), /aula\.wav.*2 trechos · editado hoje às/);

    await choose(audio);
    await page.waitForSelector('#resume-offer:not([hidden])');
    assert.match(await page.textContent('#resume-text'), /^Continuar de onde parou\? 2 trechos, 1 com nome, editado hoje às \d+:\d\d$/);
    await screenshot(page, 'project-offer.png');
    await page.click('#resume-go');
    await page.waitForFunction(() => /^Projeto restaurado/.test(document.getElementById('edit-status').textContent));
    assert.deepEqual(await shown(), before);
    assert.equal(await page.inputValue('#exp-prefix'), 'aula-parte');
    // The delete is a step of the history again.
    assert.equal(await page.isEnabled('#edit-undo'), true);
    await page.click('#edit-undo');
    await page.waitForFunction(() => document.querySelectorAll('.clip').length === 3);
    assert.deepEqual((await shown()).map((c) => [c.name, c.checked]), [['abertura', true], ['', true], ['', false]]);
    await page.click('#edit-redo');
    await page.waitForFunction(() => document.querySelectorAll('.clip').length === 2);
  });

  async function reload() {
    await page.reload();
    await page.waitForSelector('html[data-ready=true]');
  }

  test('Começar do zero cuts the file anew, and a file that changed since is never restored', async () => {
    // The file on view is offered nothing: its work is on screen.
    await choose(audio);
    assert.equal(await page.isHidden('#resume-offer'), true);
    await reload();
    await choose(audio);
    await page.waitForSelector('#resume-offer:not([hidden])');
    await page.click('#resume-fresh');
    assert.equal(await page.isHidden('#resume-offer'), true);
    const cut = await replyTo(page, '/api/processar', () => page.click('#cut-submit'));
    assert.equal(cut.clips.length, 3);
    await page.waitForFunction(() => document.querySelectorAll('.clip').length === 3);
    assert.deepEqual((await shown()).map((c) => c.name), ['', '', '']);

    // Another recording under the same name: not the same file.
    const changed = path.join(work, 'mudou');
    mkdirSync(changed);
    const other = makeAudio(path.join(changed, 'aula.wav'), [['tone', 2], ['silence', 1], ['tone', 2]]);
    await saved(() => page.fill('.clip:nth-child(1) .clip-name', 'primeira'));
    await choose(other);
    const banner = page.locator('.banner', { hasText: 'O arquivo mudou' });
    await banner.waitFor();
    assert.match(await banner.textContent(), /aula\.wav mudou desde que foi editado hoje às/);
    assert.equal(await page.isHidden('#resume-offer'), true, 'nothing is offered');
    await banner.locator('button[aria-label="Fechar aviso"]').click();
  });

  test('a save that fails says so at once, and leaving then asks first', async () => {
    await reload();
    await choose(audio);
    await page.waitForSelector('#resume-offer:not([hidden])');
    await page.click('#resume-go');
    await page.waitForFunction(() => /^Projeto restaurado/.test(document.getElementById('edit-status').textContent));
    // A file where the projects' folder should be: no project can be written.
    const folder = path.join(server.appdata, 'Marloft', 'projetos');
    rmSync(folder, { recursive: true, force: true });
    writeFileSync(folder, 'não é uma pasta');
    await page.fill('.clip:nth-child(2) .clip-name', 'segunda');
    const banner = page.locator('.banner', { hasText: 'O projeto não foi salvo' });
    await banner.waitFor({ timeout: 10000 });
    assert.match(await banner.textContent(), /^O projeto não foi salvo.*Projeto não salvo: /s);
    const asked = new Promise((resolve) => page.once('dialog', (d) => { resolve(d.type()); d.dismiss(); }));
    await page.close({ runBeforeUnload: true });
    assert.equal(await asked, 'beforeunload');
    rmSync(folder, { force: true });
    page = await browser.context.newPage();
  });
});
