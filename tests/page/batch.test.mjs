// Batches of files in the real page against the real service: a queue cut one file at a time in
// which a damaged file fails alone, each ready file opened with its own clips and choices, the
// export of all into a subfolder per file, removing and cancelling, and the subtitle tab's batch
// writing a subtitle file per recording. Only the remote transcription service is a stand-in.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync,
} from 'node:fs';
import path from 'node:path';
import {
  holdReplies, horizontalOverflow, makeAudio, openBrowser, openPage, probeDuration, screenshot, startServer,
  startTranscriber, tempDir, writeLegacyKey,
} from './harness.mjs';

// With clips of at most 5 s, every stretch of tone is a clip of its own: three in the first
// recording, two in the second.
const FIRST = [['tone', 4], ['silence', 1], ['tone', 3], ['silence', 1], ['tone', 2]];
const SECOND = [['tone', 2.5], ['silence', 1], ['tone', 4.5]];

const rows = (page, prefix) => page.$$eval(`#${prefix}-batch-list .batch-item`, (items) => items.map((li) => ({
  name: li.querySelector('.batch-name').textContent,
  state: li.querySelector('.batch-state').textContent,
  error: li.querySelector('.batch-error')?.textContent ?? '',
  open: li.classList.contains('open'),
})));

// Waits until no file of the queue waits or runs.
async function settled(page, prefix, timeout = 60000) {
  await page.waitForFunction((p) => {
    const states = [...document.querySelectorAll(`#${p}-batch-list .batch-state`)].map((s) => s.textContent);
    return states.length > 0 && states.every((s) => s === 'pronto' || s === 'falhou')
      && document.getElementById(`${p}-busy`).hidden;
  }, prefix, { timeout });
}

// The replies of the service to a route, in the order the page received them.
const repliesTo = (page, route) => page.evaluate((r) => window.replies
  .filter((x) => x.url.split('?')[0] === r).map((x) => JSON.parse(x.text)), route);

describe('a batch in the cut tab', () => {
  let work;
  let first;
  let second;
  let broken;
  let server;
  let browser;
  let page;
  let firstReply;
  let secondReply;
  const questions = [];

  before(async () => {
    work = tempDir('batch');
    first = makeAudio(path.join(work, 'entrevista.mp3'), FIRST);
    broken = path.join(work, 'gravação danificada.mp3');
    writeFileSync(broken, 'isto não é áudio\n'.repeat(200));
    // Same stem as the first: its subfolder must not be the first one's.
    second = makeAudio(path.join(work, 'entrevista.wav'), SECOND);
    server = await startServer();
    browser = await openBrowser();
    page = await openPage(browser, server);
    page.on('dialog', (d) => {
      questions.push(d.message());
      return d.accept();
    });
    await page.check('input[name=mode][value=silence]', { force: true });
    await page.fill('#cut-target', '4');
    await page.fill('#cut-min', '1');
    await page.fill('#cut-max', '5');
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    rmSync(work, { recursive: true, force: true });
  });

  test('one file shows no queue; three are cut one by one, and the damaged one fails alone', async () => {
    // A file cut alone first: once the queue has a file ready, that one is on view instead.
    await page.setInputFiles('#cut-file', second);
    await page.click('#cut-submit');
    await page.waitForFunction(() => document.getElementById('cut-title').textContent === 'entrevista.wav');
    const alone = (await repliesTo(page, '/api/processar')).length;
    await page.setInputFiles('#cut-file', first);
    assert.equal(await page.textContent('#cut-file-name'), 'entrevista.mp3');
    assert.equal(await page.isHidden('#cut-batch'), true, 'a single file has no queue');

    await page.setInputFiles('#cut-file', [first, broken, second]);
    assert.equal(await page.isVisible('#cut-batch'), true);
    assert.equal(await page.textContent('#cut-file-name'), '3 arquivos na fila');
    assert.deepEqual((await rows(page, 'cut')).map((r) => [r.name, r.state]), [
      ['entrevista.mp3', 'aguardando'], ['gravação danificada.mp3', 'aguardando'], ['entrevista.wav', 'aguardando']]);

    await page.click('#cut-submit');
    await settled(page, 'cut');
    const replies = (await repliesTo(page, '/api/processar')).slice(alone);
    assert.equal(replies.length, 3, 'one request per file');
    [firstReply, , secondReply] = replies;
    assert.equal(firstReply.error, undefined, `first: ${firstReply.error}`);
    assert.equal(secondReply.error, undefined, `second: ${secondReply.error}`);
    assert.equal(typeof replies[1].error, 'string');
    assert.equal(firstReply.clips.length, 3);
    assert.equal(secondReply.clips.length, 2);

    const shown = await rows(page, 'cut');
    assert.deepEqual(shown.map((r) => [r.state, r.error]), [
      ['pronto', ''], ['falhou', replies[1].error], ['pronto', '']]);
    assert.ok(replies[1].error.length > 10, `a message the user can read: ${replies[1].error}`);
    assert.equal(await page.isEnabled('#cut-submit'), true);
    assert.match(await page.textContent('#cut-batch-status'), /^2 arquivos prontos, 1 com falha\.$/);
    // The first file ready is on view as a single cut would be.
    assert.equal(await page.textContent('#cut-title'), 'entrevista.mp3');
    assert.equal(await page.locator('.clip').count(), 3);
    assert.deepEqual(shown.map((r) => r.open), [true, false, false]);
    await screenshot(page, 'batch-cut.png');
    // Long names and messages in the narrow side column stay inside it.
    await page.setViewportSize({ width: 980, height: 640 });
    assert.deepEqual(await horizontalOverflow(page), { page: 0, scrollers: [] });
    await page.setViewportSize({ width: 1120, height: 760 });
  });

  test('each ready file opens with its own clips, and what was typed for a file stays with it', async () => {
    await page.fill('.clip[data-index="0"] .clip-name', 'abertura');
    await page.uncheck('.clip[data-index="1"] .clip-check');
    assert.equal(await page.textContent('#selection-count'), '2 de 3 selecionados');

    await page.click('#cut-batch-list .batch-item:nth-child(3) .batch-name');
    assert.equal(await page.textContent('#cut-title'), 'entrevista.wav');
    const ranges = await page.$$eval('.clip .range', (r) => r.map((x) => x.textContent));
    assert.equal(ranges.length, 2);
    assert.deepEqual(await page.$$eval('.clip-name', (i) => i.map((x) => x.value)), ['', '']);
    assert.equal(await page.textContent('#selection-count'), '2 de 2 selecionados');
    await page.fill('.clip[data-index="1"] .clip-name', 'fim da conversa');

    await page.click('#cut-batch-list .batch-item:nth-child(1) .batch-name');
    assert.equal(await page.textContent('#cut-title'), 'entrevista.mp3');
    assert.deepEqual(await page.$$eval('.clip-name', (i) => i.map((x) => x.value)), ['abertura', '', '']);
    assert.deepEqual(await page.$$eval('.clip-check', (i) => i.map((x) => x.checked)), [true, false, true]);
    assert.equal(await page.textContent('#selection-count'), '2 de 3 selecionados');
    assert.deepEqual(questions, [], 'switching between files of the batch loses nothing, so asks nothing');

    // A clip of the file on view plays from its own session.
    await page.click('.clip[data-index="2"] .play');
    await page.waitForFunction(() => {
      const a = document.getElementById('player');
      return !a.paused && a.currentTime > 0;
    }, null, { timeout: 15000 });
    assert.match(await page.getAttribute('#player', 'src'), new RegExp(firstReply.token));
    await page.click('.clip[data-index="2"] .play');
  });

  test('"Exportar todos" writes each ready file into its own subfolder and says what failed and why', async () => {
    await page.check('input[name=format][value=wav]', { force: true });
    // A pattern of file names: a prefix typed for one file would name no other file's clips.
    await page.fill('#exp-prefix', '{arquivo}-parte');
    const out = path.join(work, 'lote', 'novo');
    // A file where the second subfolder should go: that file fails, the other one is written.
    mkdirSync(out, { recursive: true });
    writeFileSync(path.join(out, 'entrevista (2)'), 'ocupado');

    await page.fill('#cut-batch-folder', out);
    assert.equal(await page.inputValue('#exp-folder'), out, 'the export panel shows the same folder');
    await page.click('#cut-batch-export');
    await page.waitForFunction(() => /exportado/.test(document.getElementById('cut-batch-status').textContent), null, { timeout: 60000 });
    const status = await page.textContent('#cut-batch-status');
    assert.match(status, /^1 arquivo exportado \(2 trechos salvos\) em subpastas de /);
    assert.match(status, /1 falhou:entrevista\.wav: exportar: /);
    assert.deepEqual(readdirSync(path.join(out, 'entrevista')).sort(), ['abertura.wav', 'entrevista-parte_003.wav']);

    rmSync(path.join(out, 'entrevista (2)'));
    rmSync(path.join(out, 'entrevista'), { recursive: true });
    await page.click('#cut-batch-export');
    await page.waitForFunction(() => /^2 arquivos exportados/.test(document.getElementById('cut-batch-status').textContent), null, { timeout: 60000 });
    assert.match(await page.textContent('#cut-batch-status'), /^2 arquivos exportados \(4 trechos salvos\) em subpastas de .*\.Abrir pasta$/);
    assert.deepEqual(readdirSync(out).sort(), ['entrevista', 'entrevista (2)']);
    const expected = [
      ['entrevista', 'abertura.wav', firstReply.clips[0]],
      ['entrevista', 'entrevista-parte_003.wav', firstReply.clips[2]],
      ['entrevista (2)', 'entrevista-parte_001.wav', secondReply.clips[0]],
      ['entrevista (2)', 'fim da conversa.wav', secondReply.clips[1]],
    ];
    assert.deepEqual(readdirSync(path.join(out, 'entrevista (2)')).sort(), ['entrevista-parte_001.wav', 'fim da conversa.wav']);
    for (const [folder, file, clip] of expected) {
      const d = probeDuration(path.join(out, folder, file));
      assert.ok(Math.abs(d - clip.duration) < 0.05, `${folder}/${file}: ${d} s for a clip of ${clip.duration} s`);
    }
    // Nothing was written beside the subfolders, nor for the damaged file.
    assert.equal(existsSync(path.join(out, 'gravação danificada')), false);
  });

  test('Cancel during "Exportar todos" keeps the files already written and starts no other', async () => {
    const out = path.join(work, 'lote', 'cancelado');
    await page.fill('#cut-batch-folder', out);
    // The first file's reply is held in the browser until Cancel has been pressed, so the
    // export is surely still running when it is.
    const hold = await holdReplies(page, '*/api/exportar*');
    try {
      await page.click('#cut-batch-export');
      await hold.paused;
      assert.equal(await page.isVisible('#cut-batch-export-cancel'), true);
      await page.click('#cut-batch-export-cancel');
    } finally {
      await hold.release();
    }
    await page.waitForFunction(() => /^Exportação cancelada/.test(document.getElementById('cut-batch-status').textContent), null, { timeout: 60000 });
    const status = await page.textContent('#cut-batch-status');
    assert.match(status, /^Exportação cancelada\. 1 arquivo não foi exportado\. 1 arquivo exportado \(2 trechos salvos\)/);
    assert.deepEqual(readdirSync(out), ['entrevista'], 'the second file was not started');
    assert.equal(readdirSync(path.join(out, 'entrevista')).length, 2);
    assert.equal(await page.isHidden('#cut-batch-export-cancel'), true);
    assert.equal(await page.isEnabled('#cut-batch-export'), true);
  });

  test('a waiting file can be taken out, and Cancel stops the running one, which waits again', async () => {
    const third = makeAudio(path.join(work, 'terceira.mp3'), FIRST);
    const fourth = makeAudio(path.join(work, 'quarta.mp3'), SECOND);
    await page.setInputFiles('#cut-file', [third, fourth]);
    assert.deepEqual((await rows(page, 'cut')).map((r) => r.state), ['pronto', 'falhou', 'pronto', 'aguardando', 'aguardando']);
    await page.click('#cut-batch-list .batch-item:nth-child(5) .batch-remove');
    assert.deepEqual((await rows(page, 'cut')).map((r) => r.name),
      ['entrevista.mp3', 'gravação danificada.mp3', 'entrevista.wav', 'terceira.mp3']);

    // The service's reply is held in the browser until Cancel is pressed, so that the file is
    // still running then however fast the machine.
    const hold = await holdReplies(page, '*/api/processar*');
    await page.click('#cut-submit');
    await page.waitForFunction(() => document.querySelector('#cut-batch-list .batch-item:nth-child(4) .batch-state').textContent === 'processando');
    assert.equal(await page.locator('#cut-batch-list .batch-item:nth-child(4) .batch-remove').count(), 0, 'the running file cannot be removed');
    await page.click('#cut-cancel');
    await hold.release();
    await page.waitForFunction(() => document.getElementById('cut-busy').hidden);
    assert.deepEqual((await rows(page, 'cut')).map((r) => r.state), ['pronto', 'falhou', 'pronto', 'aguardando']);
    assert.match(await page.textContent('#cut-batch-status'), /^Cancelado\. 1 arquivo aguarda/);
    assert.equal(await page.locator('.banner').count(), 0, 'a cancel is not an error');
    assert.equal(await page.textContent('#cut-title'), 'entrevista.mp3', 'what was on view stays');

    // The queue goes on from the file that waits.
    await page.click('#cut-submit');
    await settled(page, 'cut');
    assert.deepEqual((await rows(page, 'cut')).map((r) => r.state), ['pronto', 'falhou', 'pronto', 'pronto']);

    // A ready file not on view takes its clips with it, so the page asks first.
    await page.click('#cut-batch-list .batch-item:nth-child(3) .batch-remove');
    assert.deepEqual(questions, ['Tirar entrevista.wav da fila descarta os trechos dele. Continuar?']);
    assert.deepEqual((await rows(page, 'cut')).map((r) => r.name), ['entrevista.mp3', 'gravação danificada.mp3', 'terceira.mp3']);
  });

  test('files dropped on the window join the queue', async () => {
    await page.evaluate(() => {
      const data = new DataTransfer();
      for (const name of ['solta 1.mp3', 'solta 2.mp3']) data.items.add(new File([new Uint8Array(2048)], name, { type: 'audio/mpeg' }));
      const target = document.querySelector('.main');
      target.dispatchEvent(new DragEvent('dragenter', { dataTransfer: data, bubbles: true, cancelable: true }));
      window.overlayText = document.getElementById('drop-overlay-text').textContent;
      target.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    });
    assert.equal(await page.evaluate(() => window.overlayText), 'Solte para pôr estes áudios na fila');
    assert.deepEqual((await rows(page, 'cut')).map((r) => [r.name, r.state]).slice(-2), [['solta 1.mp3', 'aguardando'], ['solta 2.mp3', 'aguardando']]);
    for (let i = 0; i < 2; i += 1) await page.click('#cut-batch-list .batch-item:last-child .batch-remove');
    assert.equal((await rows(page, 'cut')).length, 3);
  });

  test('one file chosen beside a queue asks whether it joins the queue or is cut alone', async () => {
    const single = { name: 'avulso.mp3', mimeType: 'audio/mpeg', buffer: Buffer.from('x') };
    const dialog = page.locator('#queue-choice-dialog');
    await page.setInputFiles('#cut-file', [single]);
    await dialog.waitFor();
    assert.match(await page.textContent('#queue-choice-text'), /^avulso\.mp3: adicionar à fila de 3 arquivos/);
    await page.click('#queue-choice-cancel');
    assert.equal((await rows(page, 'cut')).length, 3, 'Cancelar leaves the queue as it was');
    await page.setInputFiles('#cut-file', [single]);
    await page.click('#queue-choice-add');
    assert.deepEqual((await rows(page, 'cut')).map((r) => r.name).slice(-1), ['avulso.mp3']);
    await page.click('#cut-batch-list .batch-item:last-child .batch-remove');
    assert.equal((await rows(page, 'cut')).length, 3);
  });

  test('more files than the queue takes are refused with a message, and the queue is unchanged', async () => {
    const files = Array.from({ length: 48 }, (_, i) => ({ name: `f${i}.mp3`, mimeType: 'audio/mpeg', buffer: Buffer.from('x') }));
    await page.setInputFiles('#cut-file', files);
    const banner = page.locator('.banner', { hasText: 'Arquivos demais' });
    await banner.waitFor();
    assert.match(await banner.textContent(), /A fila aceita até 50 arquivos e já tem 3: cabem mais 47, e foram escolhidos 48\./);
    assert.equal((await rows(page, 'cut')).length, 3);
  });

  test('a clip deleted from one file stays deleted when another file is opened, and "Exportar todos" writes the edited list', async () => {
    assert.equal(await page.textContent('#cut-title'), 'entrevista.mp3');
    await page.focus('.clip[data-index="2"]');
    await page.keyboard.press('Delete');
    await page.waitForFunction(() => document.querySelectorAll('.clip').length === 2);
    // The edited list goes to the service before another file is opened.
    await page.click('#cut-batch-list .batch-item:nth-child(3) .batch-name');
    await page.waitForFunction(() => document.getElementById('cut-title').textContent === 'terceira.mp3');
    assert.equal(await page.locator('.clip').count(), 3);
    await page.click('#cut-batch-list .batch-item:nth-child(1) .batch-name');
    await page.waitForFunction(() => document.getElementById('cut-title').textContent === 'entrevista.mp3');
    assert.equal(await page.locator('.clip').count(), 2, 'the deleted clip stays deleted');
    assert.deepEqual(await page.$$eval('.clip-name', (i) => i.map((x) => x.value)), ['abertura', '']);

    const out = path.join(work, 'lote', 'editado');
    await page.fill('#cut-batch-folder', out);
    await page.click('#cut-batch-export');
    await page.waitForFunction(() => /^2 arquivos exportados/.test(document.getElementById('cut-batch-status').textContent), null, { timeout: 60000 });
    // The second clip of entrevista.mp3 was left out earlier, and its third is gone.
    assert.deepEqual(readdirSync(path.join(out, 'entrevista')), ['abertura.wav']);
    assert.equal(readdirSync(path.join(out, 'terceira')).length, 3);
    const d = probeDuration(path.join(out, 'entrevista', 'abertura.wav'));
    assert.ok(Math.abs(d - firstReply.clips[0].duration) < 0.05, `abertura.wav: ${d} s`);
  });
});

describe('a batch in the subtitle tab', () => {
  const SEGMENTS = [
    { start: 0.0, end: 2.0, text: 'Primeira frase.' },
    { start: 3.0, end: 5.0, text: 'Segunda frase.' },
  ];
  let work;
  let transcriber;
  let server;
  let browser;
  let page;

  before(async () => {
    work = tempDir('batch-subs');
    transcriber = await startTranscriber({ segments: SEGMENTS });
    server = await startServer({ env: { MARLOFT_GROQ_URL: transcriber.url } });
    writeLegacyKey(server, 'chave-de-teste\n');
    browser = await openBrowser();
    page = await openPage(browser, server);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await transcriber?.close();
    rmSync(work, { recursive: true, force: true });
  });

  test('each recording gets its own subtitle file in the chosen folder, and an empty one fails alone', async () => {
    const stretches = [['tone', 2], ['silence', 1], ['tone', 2], ['silence', 0.5]];
    const files = [
      makeAudio(path.join(work, 'aula.mp3'), stretches),
      path.join(work, 'vazio.mp3'),
      makeAudio(path.join(work, 'aula.wav'), stretches),
    ];
    writeFileSync(files[1], '');
    const out = path.join(work, 'legendas do curso');

    await page.click('#tab-subs');
    await page.setInputFiles('#subs-file', files);
    assert.equal(await page.textContent('#subs-file-name'), '3 arquivos na fila');
    await page.fill('#subs-batch-folder', out);
    await page.selectOption('#subs-batch-format', 'vtt');
    assert.equal(await page.isChecked('input[name=subs-format][value=vtt]'), true, 'the save panel shows the same format');
    await page.click('#subs-submit');
    await settled(page, 'subs');

    const legenda = await repliesTo(page, '/api/legenda');
    assert.equal(legenda.length, 3);
    assert.equal(typeof legenda[1].error, 'string');
    assert.deepEqual((await rows(page, 'subs')).map((r) => [r.state, r.error]), [
      ['pronto', ''], ['falhou', legenda[1].error], ['pronto', '']]);
    assert.equal(transcriber.requests.length, 2, 'the empty file never reaches the transcription');

    assert.deepEqual(readdirSync(out).sort(), ['aula (2)_legenda.vtt', 'aula_legenda.vtt']);
    for (const file of readdirSync(out)) {
      const vtt = readFileSync(path.join(out, file), 'utf8');
      assert.match(vtt, /^WEBVTT\r?\n\r?\n00:00:00\.000 --> 00:00:0\d\.\d{3}\r?\nPrimeira frase\./, file);
      assert.ok(vtt.includes('Segunda frase.'), file);
    }
    const status = await page.textContent('#subs-batch-status');
    assert.match(status, /^2 legendas salvas \(WebVTT\) em .*legendas do curso\. 1 falhou:vazio\.mp3: Nenhum arquivo recebido\.Abrir pasta$/);
    assert.equal(await page.inputValue('#srt-folder'), out, 'the save panel shows the same folder');
    await screenshot(page, 'batch-subs.png');

    // With nothing left waiting, the button tries the failed file again, and only that one.
    await page.click('#subs-submit');
    await page.waitForFunction(() => window.replies.filter((x) => x.url.split('?')[0] === '/api/legenda').length === 4);
    await settled(page, 'subs');
    assert.deepEqual((await rows(page, 'subs')).map((r) => r.state), ['pronto', 'falhou', 'pronto']);
    assert.equal(transcriber.requests.length, 2);
  });
});
