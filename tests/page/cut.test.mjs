// Cutting a file at pauses in the real page against the real service: the clips and their bars,
// listening, the keyboard, naming and exporting to disk, the folder routes, and the layout.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import {
  coveredControls, fakeOpener, holdReplies, horizontalOverflow, replyTo, makeAudio, openBrowser, openPage, probeDuration,
  screenshot, startServer, tempDir,
} from './harness.mjs';
import { pageModule } from './page-module.mjs';

const { formatTime } = await pageModule('format.js');

// Four stretches of tone between silences of one second: with clips of at most 5 s, every
// stretch becomes a clip of its own.
const STRETCHES = [['tone', 4], ['silence', 1], ['tone', 4], ['silence', 1], ['tone', 3], ['silence', 1], ['tone', 2]];

async function waitFor(check, what, timeout = 10000) {
  const t0 = Date.now();
  for (;;) {
    if (check()) return;
    if (Date.now() - t0 > timeout) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe('cutting a file', () => {
  let work;
  let audio;
  let opener;
  let server;
  let browser;
  let page;
  let reply;
  let out;

  before(async () => {
    work = tempDir('cut');
    audio = makeAudio(path.join(work, 'Entrevista de teste.mp3'), STRETCHES);
    opener = fakeOpener();
    server = await startServer({ binDir: opener.dir });
    browser = await openBrowser();
    page = await openPage(browser, server);
    out = path.join(work, 'saída dos trechos');
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    rmSync(work, { recursive: true, force: true });
    rmSync(opener.dir, { recursive: true, force: true });
  });

  test('a file dropped anywhere on the window is taken, and the page stays where it is', async () => {
    const url = page.url();
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.items.add(new File([new Uint8Array(2048)], 'solto.mp3', { type: 'audio/mpeg' }));
      for (const type of ['dragenter', 'dragover']) {
        document.querySelector('.empty').dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
      }
      window.overlayShown = !document.getElementById('drop-overlay').hidden;
      const drop = new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true });
      document.querySelector('.empty').dispatchEvent(drop);
      window.dropTaken = drop.defaultPrevented;
    });
    assert.equal(await page.evaluate(() => window.overlayShown), true);
    assert.equal(await page.evaluate(() => window.dropTaken), true, 'the browser does not open the file itself');
    assert.equal(await page.textContent('#cut-file-name'), 'solto.mp3');
    assert.equal(await page.isHidden('#drop-overlay'), true);
    assert.equal(page.url(), url);
  });

  test('cutting at pauses shows every clip with its times and its 40 bars', async () => {
    await page.setInputFiles('#cut-file', audio);
    await page.check('input[name=mode][value=silence]', { force: true });
    await page.fill('#cut-target', '4');
    await page.fill('#cut-min', '1');
    await page.fill('#cut-max', '5');
    await page.fill('#cut-pause', '0,5');
    await page.fill('#cut-thresh', '');
    // Everything the busy area shows on the way: the bar's values and the labels.
    await page.evaluate(() => {
      const seen = { values: [], indeterminate: false, labels: [] };
      window.seen = seen;
      const bar = document.getElementById('cut-progress');
      new MutationObserver(() => {
        if (bar.hasAttribute('value')) seen.values.push(Number(bar.getAttribute('value')));
        else seen.indeterminate = true;
      }).observe(bar, { attributes: true, attributeFilter: ['value'] });
      const label = document.getElementById('cut-busy-label');
      new MutationObserver(() => seen.labels.push(label.textContent))
        .observe(label, { childList: true, characterData: true, subtree: true });
    });
    reply = await replyTo(page, '/api/processar', () => page.click('#cut-submit'));
    assert.equal(reply.error, undefined, `processing failed: ${reply.error}`);
    assert.equal(reply.nome, 'Entrevista de teste.mp3');
    assert.equal(reply.clips.length, 4);
    await page.waitForSelector('.clip');

    const rows = await page.$$eval('.clip', (list) => list.map((r) => ({
      num: r.querySelector('.clip-num').textContent,
      range: r.querySelector('.range').textContent,
      dur: r.querySelector('.dur').textContent,
      // One path per layer: "M x y h w v HEIGHT h -w z" for each bar.
      bars: [...r.querySelector('.bars:not(.played)').getAttribute('d').matchAll(/v([\d.]+)/g)].map((m) => Number(m[1])),
      checked: r.querySelector('.clip-check').checked,
    })));
    assert.equal(rows.length, reply.clips.length);
    rows.forEach((row, i) => {
      const c = reply.clips[i];
      assert.equal(row.num, String(i + 1).padStart(2, '0'));
      assert.equal(row.range, `${formatTime(c.start)} – ${formatTime(c.end)}`);
      assert.equal(row.dur, formatTime(c.duration));
      assert.equal(row.bars.length, 40);
      assert.ok(row.checked, `clip ${i + 1} starts selected`);
      // Bars follow the envelope: a clearly louder bar is drawn taller.
      const w = reply.waveforms[i];
      for (let a = 0; a < 40; a += 1) {
        for (let b = 0; b < 40; b += 1) {
          if (w[a] > w[b] + 0.05) assert.ok(row.bars[a] > row.bars[b], `clip ${i + 1}: bar ${a} vs bar ${b}`);
        }
      }
      assert.ok(Math.max(...row.bars) > 20, `clip ${i + 1} has tall bars for its tone`);
    });
    assert.match(await page.textContent('#cut-summary'), /^4 trechos · /);
    assert.equal(await page.textContent('#cut-title'), 'Entrevista de teste.mp3');
    // The threshold field was left empty: the level was read from the file, and the page says
    // what was found, in the reply's own figures.
    const found = reply.deteccao;
    assert.ok(found, 'the reply carries the findings');
    assert.equal(found.pausas, 3);
    const minus = (v) => String(Math.round(v)).replace('-', '−');
    assert.equal(await page.textContent('#cut-detection'),
      `Ruído de fundo ${minus(found.ruido_db)} dBFS · limiar ${minus(found.limiar_db)} dBFS · 3 pausas`);
    assert.equal(await page.isHidden('#cut-detection-warning'), true);

    const seen = await page.evaluate(() => window.seen);
    assert.ok(seen.values.includes(100), `the bar reached 100% of the bytes: ${seen.values}`);
    assert.ok(seen.indeterminate, 'the bar turned into a busy bar once the bytes were sent');
    assert.ok(seen.labels.some((l) => l.startsWith('Enviando')), seen.labels.join(' | '));
    assert.ok(seen.labels.some((l) => l === 'Procurando as pausas…'), seen.labels.join(' | '));
    assert.equal(await page.isHidden('#cut-busy'), true, 'the busy area is gone once the clips are shown');
  });

  test('a clip plays through the audio element, one at a time, with its progress on its bars', async () => {
    const state = () => page.evaluate(() => {
      const a = document.getElementById('player');
      const rows = [...document.querySelectorAll('.clip')];
      return {
        src: a.getAttribute('src'),
        paused: a.paused,
        time: a.currentTime,
        playing: rows.map((r, i) => (r.classList.contains('playing') ? i : -1)).filter((i) => i >= 0),
        progress: rows.map((r) => Number(r.querySelector('.progress-rect').getAttribute('width'))),
        pressed: rows.map((r) => r.querySelector('.play').getAttribute('aria-pressed')),
      };
    });
    await page.click('.clip:nth-child(2) .play');
    await page.waitForFunction(() => {
      const a = document.getElementById('player');
      return !a.paused && a.currentTime > 0.3;
    }, null, { timeout: 15000 });
    let s = await state();
    assert.equal(s.src, `/api/preview/${reply.token}/1`);
    assert.deepEqual(s.playing, [1]);
    assert.equal(s.pressed[1], 'true');
    assert.ok(s.progress[1] > 0, 'the played part of the bars grows');
    await screenshot(page, 'cut-view.png');

    await page.click('.clip:nth-child(3) .wave');
    await page.waitForFunction(() => document.getElementById('player').currentTime > 0.2, null, { timeout: 15000 });
    s = await state();
    assert.equal(s.src, `/api/preview/${reply.token}/2`);
    assert.deepEqual(s.playing, [2], 'only one clip plays');
    assert.equal(s.progress[1], 0, 'the clip that was stopped shows no progress');

    await page.click('.clip:nth-child(3) .play');
    s = await state();
    assert.equal(s.paused, true);
    assert.deepEqual(s.playing, []);
    assert.equal(s.progress[2], 0);
  });

  test('the keyboard moves between clips, plays with Space and selects with Enter', async () => {
    const focused = () => page.evaluate(() => document.activeElement.closest('.clip')?.dataset.index ?? null);
    await page.focus('.clip:nth-child(1)');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), '1');
    await page.keyboard.press('Enter');
    assert.equal(await page.isChecked('.clip:nth-child(2) .clip-check'), false);
    assert.equal(await page.textContent('#selection-count'), '3 de 4 selecionados');
    await page.keyboard.press(' ');
    await page.waitForFunction(() => document.querySelector('.clip:nth-child(2)').classList.contains('playing'));
    await page.keyboard.press(' ');
    assert.equal(await page.evaluate(() => document.querySelectorAll('.clip.playing').length), 0);
    await page.keyboard.press('Enter');
    assert.equal(await page.isChecked('.clip:nth-child(2) .clip-check'), true);
    await page.keyboard.press('End');
    assert.equal(await focused(), '3');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), '3', 'the last clip stays focused');
    await page.keyboard.press('Home');
    assert.equal(await focused(), '0');
    // Only the focused row is in the tab order.
    assert.deepEqual(await page.$$eval('.clip', (rows) => rows.map((r) => r.tabIndex)), [0, -1, -1, -1]);
  });

  test('names that would make one file replace another are caught before anything is written', async () => {
    await page.fill('.clip:nth-child(1) .clip-name', 'a<b');
    await page.fill('.clip:nth-child(2) .clip-name', 'Resposta');
    await page.fill('.clip:nth-child(4) .clip-name', 'resposta');
    const sent = await page.evaluate(() => window.replies.length);
    await page.click('#export-submit');
    const banner = page.locator('.banner', { hasText: 'Confira antes de exportar' });
    await banner.waitFor();
    // One problem a line: the forbidden characters do not run into the clash.
    assert.deepEqual((await banner.locator('.banner-text').innerText()).split('\n'), [
      'Trecho 1: O nome não pode ter / \\ : * ? " < > |',
      'Os trechos 2 e 4 gerariam o mesmo arquivo "resposta"; um substituiria o outro.',
    ]);
    assert.equal(await page.getAttribute('.clip:nth-child(4) .clip-name', 'aria-invalid'), 'true');
    assert.equal(await page.evaluate(() => window.replies.length), sent, 'nothing was sent to the service');
    // Mending the names takes the banner away, one problem at a time.
    await page.fill('.clip:nth-child(1) .clip-name', '');
    await page.waitForFunction(() => !document.querySelector('.banner .banner-text')?.textContent.includes('Trecho 1'));
    assert.equal(await banner.count(), 1, 'the clash is still there');
    await page.fill('.clip:nth-child(4) .clip-name', '');
    await banner.waitFor({ state: 'detached' });
    assert.equal(await page.getAttribute('.clip:nth-child(4) .clip-name', 'aria-invalid'), null);
    await page.fill('.clip:nth-child(2) .clip-name', '');
  });

  test('the chosen clips are written under their names into the folder typed', async () => {
    await page.uncheck('.clip:nth-child(1) .clip-check');
    await page.fill('.clip:nth-child(3) .clip-name', '  pergunta final ');
    // Blank names show what the file will be called: by the clip's place in the list, whatever
    // else is ticked, or by its place in the selection when the user asks for that.
    assert.equal(await page.getAttribute('.clip:nth-child(2) .clip-name', 'placeholder'), 'Entrevista de teste_002');
    assert.equal(await page.getAttribute('.clip:nth-child(4) .clip-name', 'placeholder'), 'Entrevista de teste_004');
    await page.selectOption('#exp-numbering', 'selecao');
    assert.equal(await page.getAttribute('.clip:nth-child(2) .clip-name', 'placeholder'), 'Entrevista de teste_001');
    assert.equal(await page.getAttribute('.clip:nth-child(4) .clip-name', 'placeholder'), 'Entrevista de teste_003');
    await page.selectOption('#exp-numbering', 'lista');
    await page.check('input[name=format][value=wav]', { force: true });
    assert.equal(await page.isDisabled('#exp-bitrate'), true, 'a WAV file has no bitrate');
    await page.fill('#exp-folder', out);
    assert.equal(await page.textContent('#export-submit'), 'Exportar 3 trechos');
    const body = await replyTo(page, '/api/exportar', () => page.click('#export-submit'));
    assert.equal(body.error, undefined, `export failed: ${body.error}`);
    await page.waitForSelector('#export-done:not([hidden])');
    assert.equal(await page.textContent('#export-done-text'), `3 arquivos salvos em ${body.pasta}`);
    assert.equal(path.resolve(body.pasta), path.resolve(out));

    assert.deepEqual(readdirSync(out).sort(), ['Entrevista de teste_002.wav', 'Entrevista de teste_004.wav', 'pergunta final.wav']);
    const expected = { 'Entrevista de teste_002.wav': 1, 'pergunta final.wav': 2, 'Entrevista de teste_004.wav': 3 };
    for (const [file, index] of Object.entries(expected)) {
      const d = probeDuration(path.join(out, file));
      assert.ok(Math.abs(d - reply.clips[index].duration) < 0.05, `${file}: ${d} s for clip ${index + 1}`);
    }

    await page.click('#export-open');
    const log = path.join(opener.dir, 'opened.txt');
    await waitFor(() => existsSync(log), 'the folder to be handed to the file manager');
    assert.equal(readFileSync(log, 'utf8').trim(), path.resolve(out));
  });

  test('a joined export writes one file of the selected clips', async () => {
    await page.check('#exp-join');
    await page.fill('#exp-join-name', 'completo');
    await page.check('input[name=format][value=mp3]', { force: true });
    assert.equal(await page.textContent('#export-submit'), 'Exportar 3 trechos unidos');
    await page.click('#export-submit');
    await page.waitForFunction(() => /^1 arquivo salvo em /.test(document.getElementById('export-done-text').textContent));
    const file = path.join(out, 'completo.mp3');
    assert.ok(existsSync(file));
    const total = reply.clips.slice(1).reduce((s, c) => s + c.duration, 0);
    assert.ok(Math.abs(probeDuration(file) - total) < 0.2, `joined ${probeDuration(file)} s, clips ${total} s`);
    await page.uncheck('#exp-join');
  });

  test('without a window the folder chooser says so and leaves the typed folder alone', async () => {
    await page.click('#exp-choose');
    const banner = page.locator('.banner', { hasText: 'Seletor de pastas indisponível' });
    await banner.waitFor();
    assert.equal(await page.inputValue('#exp-folder'), out);
    // The same message again is counted on the banner already shown, not stacked.
    await page.click('#exp-choose');
    await page.waitForFunction(() => document.querySelector('.banner-count')?.textContent === '×2');
    assert.equal(await banner.count(), 1);
    await banner.locator('button[aria-label="Fechar aviso"]').click();
    assert.equal(await banner.count(), 0);
  });

  test('the bar follows the service while it works, and Cancel returns to ready with the clips shown', async () => {
    // Twenty minutes as MP3: decoding it takes long enough for the bar to be seen moving.
    const long = makeAudio(path.join(work, 'longo.mp3'), [['tone', 1200]], { rate: 16000 });
    // A fast machine may finish before the bar is seen twice: the service's reply is held back in
    // the browser (paused at the response stage, after the whole upload) until Cancel is pressed.
    const hold = await holdReplies(page, '*/api/processar*');
    // A setting changed offers to cut the clips on view again, but not while another file is cut.
    const min = await page.inputValue('#cut-min');
    await page.fill('#cut-min', '2');
    await page.waitForSelector('#recut:not([hidden])');
    await page.setInputFiles('#cut-file', long);
    await page.click('#cut-submit');
    await page.waitForSelector('#recut', { state: 'hidden' });
    await page.waitForFunction(() => {
      const label = document.getElementById('cut-busy-label').textContent;
      const bar = document.getElementById('cut-progress');
      return /^Procurando as pausas… \d+%$/.test(label) && bar.hasAttribute('value') && bar.value > 10;
    }, null, { timeout: 60000 });
    const first = await page.evaluate(() => document.getElementById('cut-progress').value);
    await page.waitForFunction((v) => document.getElementById('cut-progress').value > v, first, { timeout: 60000 });
    await page.click('#cut-cancel');
    await hold.release();
    assert.equal(await page.isHidden('#cut-busy'), true);
    assert.equal(await page.isEnabled('#cut-submit'), true);
    assert.equal(await page.locator('.banner').count(), 0, 'a cancel is not an error');
    assert.equal(await page.textContent('#cut-status'), 'Corte cancelado.');
    assert.equal(await page.textContent('#cut-title'), 'Entrevista de teste.mp3');
    assert.equal(await page.locator('.clip').count(), 4);
    await page.fill('#cut-min', min);
  });

  test('at 1366×768 and 1280×800 no control covers another, and the clip list keeps half the height', async () => {
    // The re-cut offer shown, a banner, and the subtitle and join fields: the most the page
    // shows at once beside the list.
    const min = await page.inputValue('#cut-min');
    await page.fill('#cut-min', '2');
    await page.waitForSelector('#recut:not([hidden])');
    await page.check('#exp-join');
    await page.evaluate(async () => {
      const { showError } = await import('/panels/banners.js');
      showError('Um aviso de teste, para ver o espaço que ele toma.', { title: 'Aviso de teste' });
    });
    try {
      for (const [width, height] of [[1366, 768], [1280, 800]]) {
        await page.setViewportSize({ width, height });
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        await screenshot(page, `layout-${width}x${height}.png`);
        assert.deepEqual(await coveredControls(page), [], `${width}x${height}`);
        const { list, main } = await page.evaluate(() => ({
          list: document.getElementById('clip-list').getBoundingClientRect().height,
          main: document.querySelector('#view-cut .main').getBoundingClientRect().height,
        }));
        assert.ok(list >= main * 0.5 - 1, `${width}x${height}: the list is ${Math.round(list)} px of ${Math.round(main)}`);
      }
    } finally {
      await page.click('.banner[data-title="Aviso de teste"] button[aria-label="Fechar aviso"]');
      await page.uncheck('#exp-join');
      await page.fill('#cut-min', min);
      await page.setViewportSize({ width: 1120, height: 760 });
    }
  });

  test('the page does not scroll sideways at the window\'s size nor at its smallest', async () => {
    for (const [width, height] of [[1120, 760], [980, 640]]) {
      await page.setViewportSize({ width, height });
      const o = await horizontalOverflow(page);
      assert.equal(o.page, 0, `${width}x${height}: the page is wider than the window`);
      assert.deepEqual(o.scrollers, [], `${width}x${height}: parts that scroll sideways`);
    }
    await screenshot(page, 'cut-view-small.png');
    await page.setViewportSize({ width: 1120, height: 760 });
  });

  test('every control has a name that a screen reader can say', async () => {
    const unnamed = await page.evaluate(() => [...document.querySelectorAll('input, select, button, [tabindex="0"]')]
      .filter((n) => n.getClientRects().length)
      .filter((n) => {
        const byLabel = n.labels && [...n.labels].some((l) => l.textContent.trim());
        const byAria = n.getAttribute('aria-label') || n.getAttribute('aria-labelledby');
        const byText = n.tagName === 'BUTTON' && n.textContent.trim();
        return !(byLabel || byAria || byText);
      })
      .map((n) => n.outerHTML.slice(0, 80)));
    assert.deepEqual(unnamed, []);
  });

  test('a recording with no pause says so, and what to try', async () => {
    const hum = makeAudio(path.join(work, 'sem pausas.mp3'), [['tone', 40]]);
    await page.setInputFiles('#cut-file', hum);
    const noPause = await replyTo(page, '/api/processar', () => page.click('#cut-submit'));
    assert.equal(noPause.error, undefined, `processing failed: ${noPause.error}`);
    assert.equal(noPause.deteccao.pausas, 0);
    await page.waitForSelector('#cut-detection-warning:not([hidden])');
    assert.match(await page.textContent('#cut-detection-warning'), /^Nenhuma pausa foi encontrada/);
    // Cut only at the longest length allowed, each cut at the quietest place before it.
    assert.match(await page.textContent('#cut-detection'), / · 0 pausas · \d+ cortes forçados$/);
  });

  test('the settings come back after the page is opened again', async () => {
    await page.reload();
    await page.waitForSelector('html[data-ready=true]');
    const values = await page.evaluate(() => ({
      mode: document.querySelector('input[name=mode]:checked').value,
      target: document.getElementById('cut-target').value,
      min: document.getElementById('cut-min').value,
      max: document.getElementById('cut-max').value,
      pause: document.getElementById('cut-pause').value,
      thresh: document.getElementById('cut-thresh').value,
      format: document.querySelector('input[name=format]:checked').value,
      folder: document.getElementById('exp-folder').value,
    }));
    assert.deepEqual(values, {
      mode: 'silence', target: '4', min: '1', max: '5', pause: '0,5', thresh: '', format: 'mp3', folder: out,
    });
    assert.equal(browser.problems.filter((p) => !p.includes('favicon')).length, 0, browser.problems.join('\n'));
  });
});
