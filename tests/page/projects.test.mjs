// Projects in the real page against the real service: a cut, named, ticked and edited, saved by
// itself; after a reload, choosing the same file offers to continue and brings everything back,
// undo included; a file changed since is not restored; a save that fails says so and closing
// then asks first. A recent project asks for its file and checks it; a project saved as a file
// (downloaded, in a browser) opens again from that file, which asks for its audio.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  makeAudio, openBrowser, openPage, replyTo, screenshot, startServer, tempDir,
} from './harness.mjs';
import { pageModule } from './page-module.mjs';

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

describe('recent projects and project files in a browser', () => {
  let work;
  let audio;
  let other;
  let server;
  let browser;
  let page;

  const names = () => page.$$eval('.clip .clip-name', (inputs) => inputs.map((i) => i.value));
  const restored = () => page.waitForFunction(() => /^Projeto restaurado/.test(document.getElementById('edit-status').textContent));

  // The service as a client of its own would call it.
  const service = (route, body) => fetch(`${server.origin}${route}`, {
    method: body === undefined && route.startsWith('/api/projetos') ? 'GET' : 'POST',
    headers: { 'X-Marloft-Key': server.key, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  }).then((r) => r.json());

  // Clicks `selector` and answers the file chooser it opens with `file`.
  async function chooseThrough(selector, file) {
    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(selector)]);
    await chooser.setFiles(file);
  }

  before(async () => {
    work = tempDir('project-files');
    audio = makeAudio(path.join(work, 'palestra.wav'), STRETCHES);
    other = makeAudio(path.join(work, 'outra.wav'), [['tone', 2], ['silence', 1], ['tone', 2]]);
    server = await startServer();
    browser = await openBrowser();
    page = await openPage(browser, server);
    await page.fill('#cut-target', '3');
    await page.fill('#cut-min', '1');
    await page.fill('#cut-max', '4');
    await page.setInputFiles('#cut-file', audio);
    await replyTo(page, '/api/processar', () => page.click('#cut-submit'));
    await page.waitForSelector('.clip');
    await replyTo(page, '/api/projeto', () => page.fill('.clip:nth-child(1) .clip-name', 'começo'));
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    rmSync(work, { recursive: true, force: true });
  });

  test('a recent project asks for its file, and only that very file is restored', async () => {
    await page.reload();
    await page.waitForSelector('#recent-projects:not([hidden])');
    await chooseThrough('.recent-item', other);
    const banner = page.locator('.banner', { hasText: 'Outro arquivo' });
    await banner.waitFor();
    assert.match(await banner.textContent(), /outra\.wav não é o arquivo de áudio do projeto de palestra\.wav/);
    await banner.locator('button[aria-label="Fechar aviso"]').click();
    await chooseThrough('.recent-item', audio);
    // Continued at once: it was asked for by name.
    await restored();
    assert.equal(await page.isHidden('#resume-offer'), true);
    assert.deepEqual(await names(), ['começo', '', '']);
  });

  test('"Salvar projeto como…" downloads it; "Abrir projeto…" opens it again and asks for its audio', async () => {
    await page.fill('.clip:nth-child(2) .clip-name', 'meio');
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#project-save-as')]);
    assert.equal(download.suggestedFilename(), 'palestra.marloft');
    const file = path.join(work, 'palestra.marloft');
    await download.saveAs(file);
    const saved = JSON.parse(readFileSync(file, 'utf8'));
    assert.deepEqual(saved.trechos.map((c) => c.nome), ['começo', 'meio', '']);
    await page.waitForFunction(() => document.getElementById('edit-status').textContent === 'Projeto baixado como palestra.marloft.');

    // Another machine: nothing saved there.
    for (const p of (await service('/api/projetos')).projetos) await service(`/api/projeto/apagar?id=${p.id}`, {});
    await page.reload();
    await page.waitForSelector('html[data-ready=true]');
    const [opener] = await Promise.all([page.waitForEvent('filechooser'), page.click('#project-open')]);
    // Its audio is asked for at once (the chooser opens by itself), and checked like a recent
    // project's file.
    const asked = page.waitForEvent('filechooser');
    await opener.setFiles(file);
    const chooser = await asked;
    assert.match(await page.textContent('#cut-file-info'), /Escolha palestra\.wav para continuar/);
    // Once on view it is kept among the saved projects as well.
    const kept = await replyTo(page, '/api/projeto', () => chooser.setFiles(audio));
    assert.equal(kept.projeto.nomeados, 2);
    assert.deepEqual(await names(), ['começo', 'meio', '']);

    // A file that is no project says so.
    const bad = path.join(work, 'notas.marloft');
    writeFileSync(bad, '{"versao": 3}');
    await chooseThrough('#project-open', bad);
    const banner = page.locator('.banner', { hasText: 'Não foi possível abrir o projeto' });
    await banner.waitFor();
    assert.match(await banner.textContent(), /notas\.marloft.*versão 3, mais nova/);
  });

  test('the banner of a failed save offers "Salvar projeto como…"', async () => {
    const folder = path.join(server.appdata, 'Marloft', 'projetos');
    rmSync(folder, { recursive: true, force: true });
    writeFileSync(folder, 'não é uma pasta');
    try {
      await page.fill('.clip:nth-child(1) .clip-name', 'início');
      const banner = page.locator('.banner', { hasText: 'O projeto não foi salvo' });
      await banner.waitFor({ timeout: 10000 });
      assert.equal(await page.evaluate(() => window.marloftCanClose()), false);
      const [download] = await Promise.all([page.waitForEvent('download'), banner.locator('button', { hasText: 'Salvar projeto como…' }).click()]);
      assert.equal(download.suggestedFilename(), 'palestra.marloft');
      await page.waitForFunction(() => window.marloftCanClose());
    } finally {
      rmSync(folder, { force: true });
    }
  });

  test('the page and the service know a recording by the same fingerprint', async () => {
    const { fingerprint } = await pageModule('project.js');
    const sha256 = async (bytes) => createHash('sha256').update(bytes).digest();
    // Either side of the two MiB that the fingerprint reads.
    for (const seconds of [4, 15, 40]) {
      const file = makeAudio(path.join(work, `longa-${seconds}.wav`), [['tone', seconds]]);
      const print = await fingerprint(new Blob([readFileSync(file)]), sha256);
      const saved = await service('/api/projeto', {
        versao: 1,
        arquivo: {
          nome: path.basename(file), tamanho: readFileSync(file).length, modificado: 0, impressao: print, caminho: file, duracao: seconds,
        },
        trechos: [],
        alterado: Date.now(),
      });
      assert.equal(saved.ok, true, JSON.stringify(saved));
      const found = await service(`/api/projeto/audio?id=${print}`, {});
      assert.equal(found.audio?.caminho, file, `${seconds} s: ${JSON.stringify(found)}`);
    }
  });
});
