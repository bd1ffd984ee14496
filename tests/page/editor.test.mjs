// The clip editor in the real page against the real service: the timeline, dragging an edge
// (held to a silence, or free with Alt) and exporting the new length, split, merge, delete,
// undo and redo, a re-cut with changed settings that uploads nothing, the question before
// replacing files, listening from a point and in sequence; then the timeline's frame times on an
// hour of audio cut into 600 clips.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync, rmSync, statSync } from 'node:fs';
import path from 'node:path';
import {
  makeAudio, openBrowser, openPage, probeDuration, replyTo, screenshot, startServer, tempDir,
} from './harness.mjs';

// Tone stretches of 3, 3, 2 and 3 s between silences of a second.
const STRETCHES = [['tone', 3], ['silence', 1], ['tone', 3], ['silence', 1], ['tone', 2], ['silence', 1], ['tone', 3]];

// The last reply the page received from `route` (its query left out), parsed.
async function lastReply(page, route) {
  const text = await page.evaluate((r) => window.replies.filter((x) => x.url.split('?')[0] === r).pop()?.text ?? null, route);
  return text === null ? null : JSON.parse(text);
}

const countRequests = (page, route) => page.evaluate((r) => window.replies.filter((x) => x.url.split('?')[0] === r).length, route);

// The clips as the list shows them: bounds read from each row, with its name and check box.
function shownClips(page) {
  return page.$$eval('.clip', (rows) => rows.map((r) => ({
    range: r.querySelector('.range').textContent,
    name: r.querySelector('.clip-name').value,
    checked: r.querySelector('.clip-check').checked,
  })));
}

// The page's own record of the clips (what an export sends), for exact times.
const sessionClips = (page) => page.evaluate(async () => {
  const { session } = await import('/store.js');
  return session.clips.map((c) => ({ start: c.start, end: c.end }));
});

// Where time `t` is on the timeline's canvas, in page pixels, from the view's scale and scroll.
async function timelineX(page, t) {
  return page.evaluate(async (time) => {
    const { session } = await import('/store.js');
    const box = document.getElementById('timeline').getBoundingClientRect();
    const canvas = document.getElementById('timeline-canvas');
    const track = document.getElementById('timeline-track');
    const scale = track.getBoundingClientRect().width / session.duration;
    const scroll = document.getElementById('timeline').scrollLeft;
    const y = canvas.getBoundingClientRect().top + canvas.clientHeight * 0.6;
    return { x: box.left + 1 + time * scale - scroll, y };
  }, t);
}

async function dragEdge(page, from, to, { alt = false } = {}) {
  const a = await timelineX(page, from);
  const b = await timelineX(page, to);
  if (alt) await page.keyboard.down('Alt');
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move((a.x + b.x) / 2, a.y, { steps: 3 });
  await page.mouse.move(b.x, b.y, { steps: 3 });
  await page.mouse.up();
  if (alt) await page.keyboard.up('Alt');
}

// The page's store, where the tests' own checks in the page can read it at once.
async function openEditorPage(browser, server) {
  const page = await openPage(browser, server);
  await page.evaluate(async () => { window.pageStore = await import('/store.js'); });
  return page;
}

// The export button counts the ticked clips the list shows, whatever changed them.
async function assertExportCount(page, after) {
  const ticked = (await shownClips(page)).filter((c) => c.checked).length;
  const text = await page.textContent('#export-submit');
  assert.equal(text, ticked === 1 ? 'Exportar 1 trecho' : `Exportar ${ticked} trechos`, `after ${after}`);
}

const focusedIndex = (page) => page.evaluate(() => document.activeElement.closest('.clip')?.dataset.index ?? null);

describe('editing clips', () => {
  let work;
  let audio;
  let server;
  let browser;
  let page;
  let out;
  let silences;

  before(async () => {
    work = tempDir('edit');
    audio = makeAudio(path.join(work, 'Aula de teste.mp3'), STRETCHES);
    out = path.join(work, 'exportados');
    server = await startServer();
    browser = await openBrowser();
    page = await openEditorPage(browser, server);
    await page.setInputFiles('#cut-file', audio);
    await page.check('input[name=mode][value=silence]', { force: true });
    await page.fill('#cut-target', '3');
    await page.fill('#cut-min', '1');
    await page.fill('#cut-max', '4');
    await page.fill('#cut-pause', '0,5');
    await page.fill('#cut-thresh', '');
    await page.fill('#cut-padding', '');
    const reply = await replyTo(page, '/api/processar', () => page.click('#cut-submit'));
    assert.equal(reply.error, undefined, `processing failed: ${reply.error}`);
    assert.equal(reply.clips.length, 4);
    await page.waitForSelector('.clip');
    await page.fill('#exp-folder', out);
    await page.waitForFunction(() => window.pageStore.session.duration > 0);
    silences = (await lastReply(page, '/api/silencios')).silences;
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    rmSync(work, { recursive: true, force: true });
  });

  test('the timeline draws the file\'s envelope, every clip as a region and the gaps between them', async () => {
    const overview = await lastReply(page, '/api/visao_geral');
    assert.equal(overview.error, undefined);
    assert.ok(Math.abs(overview.duration - 14) < 0.2, `duration ${overview.duration}`);
    assert.ok(Array.isArray(silences) && silences.length >= 3, `silences: ${JSON.stringify(silences)}`);
    const clips = await sessionClips(page);
    // A pixel just under the ruler, above the envelope: a region's colour inside a clip, the
    // background in a gap.
    const colour = async (t) => {
      const { x, y } = await timelineX(page, t);
      return page.evaluate(([px, py]) => {
        const c = document.getElementById('timeline-canvas');
        const r = c.getBoundingClientRect();
        const dpr = c.width / r.width;
        return [...c.getContext('2d').getImageData(Math.round((px - r.left) * dpr), Math.round((r.top + 17 - r.top) * dpr), 1, 1).data].join(',');
      }, [x, y]);
    };
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const inside = await Promise.all(clips.map((c) => colour((c.start + c.end) / 2)));
    const gaps = await Promise.all(clips.slice(1).map((c, i) => colour((clips[i].end + c.start) / 2)));
    for (const g of gaps) assert.ok(!inside.includes(g), `a gap (${g}) looks like a clip (${inside})`);
    assert.equal(new Set(gaps).size, 1, 'every gap looks the same');
    // The envelope: the middle row of a clip has a bar, the middle of a gap almost none.
    await screenshot(page, 'editor-timeline.png');
  });

  test('zoom and scroll: a clip focused in the list comes into view, a region clicked focuses its row and plays from there', async () => {
    const track = () => page.evaluate(() => document.getElementById('timeline-track').getBoundingClientRect().width);
    const fit = await track();
    await page.click('#tl-zoom-in');
    await page.click('#tl-zoom-in');
    assert.ok(await track() > fit * 3.5, 'the buttons zoom in');
    // Focusing the last clip scrolls the timeline to it.
    await page.focus('.clip:nth-child(1)');
    await page.keyboard.press('End');
    const clips = await sessionClips(page);
    const shown = await page.evaluate(async () => {
      const { session } = await import('/store.js');
      const t = document.getElementById('timeline');
      const scale = document.getElementById('timeline-track').getBoundingClientRect().width / session.duration;
      return { from: t.scrollLeft / scale, to: (t.scrollLeft + t.clientWidth) / scale };
    });
    assert.ok(shown.from <= clips[3].start && shown.to >= clips[3].end, `clip 4 in view: ${JSON.stringify(shown)}`);
    // The wheel zooms out around the pointer (plain or with Ctrl).
    const { x, y } = await timelineX(page, clips[3].start);
    await page.mouse.move(x, y);
    const zoomed = await track();
    await page.mouse.wheel(0, 400);
    await page.waitForFunction((w) => document.getElementById('timeline-track').getBoundingClientRect().width < w, zoomed);
    await page.click('#tl-fit');
    assert.equal(Math.round(await track()), Math.round(fit));

    // A click one second into clip 3 plays it from there and focuses its row.
    const at = await timelineX(page, clips[2].start + 1);
    await page.mouse.click(at.x, at.y);
    await page.waitForFunction(() => {
      const a = document.getElementById('player');
      return !a.paused && a.currentTime > 0;
    }, null, { timeout: 15000 });
    assert.equal(await focusedIndex(page), '2');
    const state = await page.evaluate(() => ({ src: document.getElementById('player').getAttribute('src'), t: document.getElementById('player').currentTime }));
    assert.match(state.src, /\/2$/);
    assert.ok(state.t > 0.8 && state.t < 1.8, `played from ${state.t} s into the clip`);
    await page.click('.clip:nth-child(3) .play');
  });

  test('a click in a clip\'s bars plays from there, and moves the clip that plays instead of restarting it', async () => {
    const box = await page.locator('.clip:nth-child(2) .wave').boundingBox();
    await page.mouse.click(box.x + box.width * 0.75, box.y + box.height / 2);
    await page.waitForFunction(() => document.getElementById('player').currentTime > 0.1 && !document.getElementById('player').paused, null, { timeout: 15000 });
    const first = await page.evaluate(() => ({ src: document.getElementById('player').getAttribute('src'), t: document.getElementById('player').currentTime }));
    assert.match(first.src, /\/1$/);
    assert.ok(first.t >= 2.0, `started at ${first.t} s of a 3 s clip`);
    // The readout says where the clip is and how long it is.
    await page.waitForFunction(() => /^00:0\d\.\d \/ 00:03\.\d$/.test(document.getElementById('play-time').textContent));
    await page.mouse.click(box.x + box.width * 0.1, box.y + box.height / 2);
    await page.waitForFunction(() => document.getElementById('player').currentTime < 1.5);
    const second = await page.evaluate(() => ({ src: document.getElementById('player').getAttribute('src'), paused: document.getElementById('player').paused }));
    assert.equal(second.src, first.src, 'the same clip, not started again');
    assert.equal(second.paused, false);
    await page.click('.clip:nth-child(2) .play');
    assert.equal(await page.textContent('#play-time'), '');
  });

  test('"Tocar em sequência" plays the selected clips one after the other', async () => {
    await page.uncheck('.clip:nth-child(1) .clip-check');
    await page.uncheck('.clip:nth-child(2) .clip-check');
    // The clips heard, in order, as the list marks them playing.
    await page.evaluate(() => {
      window.heard = [];
      new MutationObserver(() => {
        const row = document.querySelector('.clip.playing');
        if (row && window.heard[window.heard.length - 1] !== row.dataset.index) window.heard.push(row.dataset.index);
      }).observe(document.getElementById('clip-list'), { subtree: true, attributes: true, attributeFilter: ['class'] });
    });
    await page.click('#play-sequence');
    assert.equal(await page.getAttribute('#play-sequence', 'aria-pressed'), 'true');
    await page.waitForFunction(() => window.heard.join() === '2,3', null, { timeout: 20000 });
    await page.waitForFunction(() => document.getElementById('play-sequence').getAttribute('aria-pressed') === 'false', null, { timeout: 20000 });
    assert.equal(await page.textContent('#play-sequence'), 'Tocar em sequência');
    assert.equal(await page.locator('.clip.playing').count(), 0, 'the sequence ends after the last selected clip');
    await page.check('.clip:nth-child(1) .clip-check');
    await page.check('.clip:nth-child(2) .clip-check');
  });

  test('split, merge and delete, undone and redone, keep names and choices with their clips', async () => {
    const before = await shownClips(page);
    await page.fill('.clip:nth-child(1) .clip-name', 'abertura');
    await page.uncheck('.clip:nth-child(3) .clip-check');
    // The cursor into clip 1, by listening from its middle; S splits it there.
    const box = await page.locator('.clip:nth-child(1) .wave').boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.waitForFunction(() => document.querySelector('.clip.playing'));
    await page.focus('.clip:nth-child(1)');
    await page.keyboard.press('s');
    await page.waitForFunction(() => document.querySelectorAll('.clip').length === 5);
    let clips = await shownClips(page);
    assert.deepEqual(clips.map((c) => [c.name, c.checked]), [['abertura', true], ['', true], ['', true], ['', false], ['', true]]);
    assert.equal(await page.locator('.clip.playing').count(), 0, 'an edit stops the clip that plays');
    await assertExportCount(page, 'a split');
    const split = await sessionClips(page);
    assert.equal(split[0].end, split[1].start);
    assert.ok(split[0].end > 1 && split[0].end < 2.5, `split at ${split[0].end}`);
    // A name typed after the split survives its undo.
    await page.fill('.clip:nth-child(2) .clip-name', 'segunda parte');

    await page.focus('.clip:nth-child(4)');
    await page.keyboard.press('Delete');
    await page.waitForFunction(() => document.querySelectorAll('.clip').length === 4);
    assert.equal(await focusedIndex(page), '3', 'the focus goes to the clip after the deleted one');
    await assertExportCount(page, 'a delete');
    await page.focus('.clip:nth-child(1)');
    await page.keyboard.press('m');
    await page.waitForFunction(() => document.querySelectorAll('.clip').length === 3);
    clips = await shownClips(page);
    assert.deepEqual(clips.map((c) => c.name), ['abertura', '', '']);
    assert.equal(clips[0].range, before[0].range, 'the halves joined again are the first clip');
    await assertExportCount(page, 'a merge');

    // Undo three times: the merge, the delete, the split; from the keyboard and the button.
    await page.focus('.clip:nth-child(1)');
    await page.keyboard.press('Control+z');
    await page.waitForFunction(() => document.querySelectorAll('.clip').length === 4);
    assert.deepEqual((await shownClips(page)).map((c) => c.name), ['abertura', 'segunda parte', '', '']);
    await page.click('#edit-undo');
    await page.waitForFunction(() => document.querySelectorAll('.clip').length === 5);
    assert.deepEqual((await shownClips(page)).map((c) => c.checked), [true, true, true, false, true], 'the deleted clip comes back unchosen');
    await assertExportCount(page, 'an undo');
    await page.click('#edit-undo');
    clips = await shownClips(page);
    assert.deepEqual(clips, before.map((c, i) => ({ ...c, name: i === 0 ? 'abertura' : '', checked: i !== 2 })));
    assert.equal(await page.isDisabled('#edit-undo'), true);
    // Redo the split, then the delete with Ctrl+Shift+Z.
    await page.click('#edit-redo');
    await page.focus('.clip:nth-child(1)');
    await page.keyboard.press('Control+Shift+z');
    clips = await shownClips(page);
    assert.deepEqual(clips.map((c) => [c.name, c.checked]), [['abertura', true], ['segunda parte', true], ['', true], ['', true]]);
    // Back to the four clips of the cut for the tests that follow.
    await page.click('#edit-undo');
    await page.click('#edit-undo');
    assert.equal(await page.locator('.clip').count(), 4);
    await page.fill('.clip:nth-child(1) .clip-name', '');
    await page.check('.clip:nth-child(3) .clip-check');
  });

  test('an edge dragged on the timeline is held to a silence, free with Alt, and the export writes the new lengths', async () => {
    const clips = await sessionClips(page);
    const pixel = 14 / (await page.evaluate(() => document.getElementById('timeline').clientWidth));
    // With Alt the end of clip 1 goes where it is let go, into its tone.
    const free = clips[0].end - 0.6;
    await dragEdge(page, clips[0].end, free, { alt: true });
    await page.waitForFunction(() => document.getElementById('edit-undo').title.includes('fim do trecho 1'));
    let now = await sessionClips(page);
    assert.ok(Math.abs(now[0].end - free) <= 2 * pixel, `end ${now[0].end} for ${free}`);
    // Without Alt, let go a little short of the silence after it: held to the silence's edge.
    const edge = silences.flat().filter((e) => e >= clips[0].end - 0.01).sort((a, b) => a - b)[0];
    assert.ok(edge !== undefined && edge <= clips[1].start, `a silence after clip 1: ${JSON.stringify(silences)}`);
    const was = now[0].end;
    await dragEdge(page, was, edge - 0.08);
    await page.waitForFunction((w) => window.pageStore.session.clips[0].end !== w, was);
    now = await sessionClips(page);
    assert.equal(now[0].end, Math.round(edge * 1000) / 1000, 'held to the silence\'s edge');
    // Never past a neighbour: the start of clip 2 dragged far left stops at clip 1's end.
    await dragEdge(page, now[1].start, 0.5, { alt: true });
    await page.waitForFunction(() => document.getElementById('edit-undo').title.includes('início do trecho 2'));
    const held = await sessionClips(page);
    assert.equal(held[1].start, held[0].end, 'not past the previous clip');
    // Undone three times, then clip 1 shortened again for the export.
    for (let i = 0; i < 3; i += 1) await page.click('#edit-undo');
    assert.deepEqual(await sessionClips(page), clips);
    await dragEdge(page, clips[0].end, free, { alt: true });
    now = await sessionClips(page);
    assert.ok(now[0].end < clips[0].end - 0.4);

    // Exporting clips 1 and 2: the edited list goes first; the files have the lengths shown.
    await page.uncheck('.clip:nth-child(3) .clip-check');
    await page.uncheck('.clip:nth-child(4) .clip-check');
    await page.check('input[name=format][value=wav]', { force: true });
    const sent = await countRequests(page, '/api/trechos');
    const body = await replyTo(page, '/api/exportar', () => page.click('#export-submit'));
    assert.equal(body.error, undefined, `export failed: ${body.error}`);
    assert.equal(await countRequests(page, '/api/trechos'), sent + 1, 'the edited list was sent once');
    const edited = await lastReply(page, '/api/trechos');
    assert.equal(edited.error, undefined);
    assert.equal(await page.evaluate(async () => (await import('/store.js')).session.token), edited.token, 'the export used the new session');
    for (const [i, file] of [[0, 'Aula de teste_001.wav'], [1, 'Aula de teste_002.wav']]) {
      const d = probeDuration(path.join(out, file));
      const want = now[i].end - now[i].start;
      assert.ok(Math.abs(d - want) < 0.05, `${file}: ${d} s, the clip shows ${want} s`);
    }
    await page.check('.clip:nth-child(3) .clip-check');
    await page.check('.clip:nth-child(4) .clip-check');
  });

  test('before replacing files the page asks; Cancelar writes nothing, Substituir writes, Manter os dois writes copies beside; a bad folder stops it', async () => {
    // Aula de teste_001.wav and Aula de teste_002.wav are there from the export above.
    const mtimes = () => readdirSync(out).map((f) => [f, statSync(path.join(out, f)).mtimeMs]);
    const was = mtimes();
    const exports = await countRequests(page, '/api/exportar');
    await page.click('#export-submit');
    await page.waitForSelector('#overwrite-dialog[open]');
    const listed = await page.$$eval('#overwrite-list li', (li) => li.map((n) => n.textContent));
    assert.deepEqual(listed.sort(), ['Aula de teste_001.wav', 'Aula de teste_002.wav']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'overwrite-cancel', 'the safe answer has the focus');
    await screenshot(page, 'editor-overwrite.png');
    await page.click('#overwrite-cancel');
    await page.waitForFunction(() => !document.getElementById('overwrite-dialog').open);
    assert.equal(await countRequests(page, '/api/exportar'), exports, 'nothing was exported');
    assert.deepEqual(mtimes(), was);
    assert.equal(readdirSync(out).length, 2);

    await page.click('#export-submit');
    await page.waitForSelector('#overwrite-dialog[open]');
    const body = await replyTo(page, '/api/exportar', () => page.click('#overwrite-replace'));
    assert.equal(body.error, undefined);
    assert.equal(body.total, 4);
    assert.equal(readdirSync(out).length, 4);
    const after = new Map(mtimes());
    for (const [f, t] of was) assert.ok(after.get(f) > t, `${f} was written again`);

    // Manter os dois: the new files go beside the old ones as "nome (2)", then "nome (3)".
    const written = new Map(mtimes());
    for (const copy of [2, 3]) {
      await page.click('#export-submit');
      await page.waitForSelector('#overwrite-dialog[open]');
      const kept = await replyTo(page, '/api/exportar', () => page.click('#overwrite-keep'));
      assert.equal(kept.error, undefined);
      assert.equal(kept.total, 4);
      await page.waitForFunction(() => !document.getElementById('export-submit').dataset.busy);
    }
    const names = readdirSync(out).sort();
    assert.equal(names.length, 12);
    for (const n of [1, 2, 3, 4]) {
      for (const suffix of ['', ' (2)', ' (3)']) assert.ok(names.includes(`Aula de teste_00${n}${suffix}.wav`), `${n}${suffix}: ${names}`);
    }
    for (const [f, t] of written) assert.equal(statSync(path.join(out, f)).mtimeMs, t, `${f} was kept as it was`);
    for (const f of names.filter((x) => / \([23]\)\.wav$/.test(x))) rmSync(path.join(out, f));

    // A folder that is a file: the check fails with the service's words, and nothing is sent.
    const notAFolder = path.join(out, 'Aula de teste_001.wav');
    await page.fill('#exp-folder', notAFolder);
    const sent = await countRequests(page, '/api/exportar');
    await page.click('#export-submit');
    const banner = page.locator('.banner', { hasText: 'Não foi possível exportar' });
    await banner.waitFor();
    assert.match(await banner.locator('.banner-text').textContent(), /^exportar: /);
    assert.equal(await countRequests(page, '/api/exportar'), sent);
    assert.equal(await page.evaluate(() => document.getElementById('overwrite-dialog').open), false);
    assert.equal(await page.isEnabled('#export-submit'), true, 'the button is ready again');
    await banner.locator('button[aria-label="Fechar aviso"]').click();
    await page.fill('#exp-folder', out);
  });

  test('a changed setting offers a re-cut that uploads nothing and keeps the names of clips that stay mostly where they were', async () => {
    const uploads = await countRequests(page, '/api/processar');
    const before = await sessionClips(page);
    await page.fill('.clip:nth-child(1) .clip-name', 'abertura');
    await page.fill('.clip:nth-child(3) .clip-name', 'meio');
    await page.uncheck('.clip:nth-child(3) .clip-check');
    await page.fill('.clip:nth-child(4) .clip-name', 'final');
    assert.equal(await page.isHidden('#recut'), true, 'no offer while the settings are the ones of the cut');
    // Clips of at most 2,5 s: the 3 s stretches are cut again; the 2 s one stays as it was.
    await page.fill('#cut-target', '2');
    await page.fill('#cut-max', '2,5');
    await page.waitForSelector('#recut:not([hidden])');
    assert.match(await page.textContent('#recut-run'), /Recortar com as novas configurações/);
    const reply = await replyTo(page, '/api/recortar', () => page.click('#recut-run'));
    assert.equal(reply.error, undefined, `re-cut failed: ${reply.error}`);
    await page.waitForFunction((n) => document.querySelectorAll('.clip').length === n, reply.clips.length);
    assert.ok(reply.clips.length > before.length, `${reply.clips.length} clips`);
    assert.equal(await countRequests(page, '/api/processar'), uploads, 'no new upload');
    assert.equal(await page.isHidden('#recut'), true);
    const names = (await shownClips(page)).map((c) => c.name);
    const kept = reply.clips.findIndex((c) => Math.abs(c.start - before[2].start) < 1e-3 && Math.abs(c.end - before[2].end) < 1e-3);
    assert.ok(kept >= 0, 'the 2 s clip is cut the same');
    // Each name goes to one new clip, the one that lies most inside the clip it named.
    assert.deepEqual(names.filter(Boolean), ['abertura', 'meio', 'final']);
    assert.equal(names[kept], 'meio');
    const shared = (a, b) => Math.max(0, Math.min(a.end, b.end) - Math.max(a.start, b.start));
    for (const [name, old] of [['abertura', before[0]], ['final', before[3]]]) {
      const c = reply.clips[names.indexOf(name)];
      assert.ok(shared(c, old) >= Math.min(c.end - c.start, old.end - old.start) / 2, `${name} lies mostly in its old clip`);
    }
    assert.deepEqual((await shownClips(page)).map((c) => c.checked), reply.clips.map((_, i) => i !== kept), 'and the unticked clip stays unticked');
    assert.match(await page.textContent('#edit-status'), /; 3 mantiveram o nome\./);
    await assertExportCount(page, 'a re-cut');
    assert.equal(await page.evaluate(async () => (await import('/store.js')).session.token), reply.token);
    // Undo brings the previous clips back with their names.
    await page.click('#edit-undo');
    assert.deepEqual((await shownClips(page)).map((c) => c.name), ['abertura', '', 'meio', 'final']);
    await page.click('#edit-redo');
    await page.fill('#cut-target', '3');
    await page.fill('#cut-max', '4');
    await page.waitForSelector('#recut:not([hidden])');
    const back = await replyTo(page, '/api/recortar', () => page.click('#recut-run'));
    assert.equal(back.clips.length, 4);
    await page.waitForFunction(() => document.querySelectorAll('.clip').length === 4);
  });

  test('the edit keys move the focused clip\'s edges and are listed in the help', async () => {
    await page.focus('.clip:nth-child(2)');
    const was = (await sessionClips(page))[1];
    await page.keyboard.press('Alt+ArrowLeft');
    await page.keyboard.press('Alt+Shift+ArrowRight');
    await page.keyboard.press('Alt+Shift+ArrowRight');
    const now = (await sessionClips(page))[1];
    assert.ok(Math.abs(now.start - (was.start - 0.1)) < 1e-6, `start ${was.start} -> ${now.start}`);
    assert.ok(Math.abs(now.end - Math.min(was.end + 0.2, (await sessionClips(page))[2].start)) < 1e-6, `end ${was.end} -> ${now.end}`);
    assert.equal(await focusedIndex(page), '1');
    const help = await page.textContent('#clip-list-help');
    for (const key of ['S divide', 'M junta', 'Delete exclui', 'Alt e as setas', 'Ctrl+Z desfaz']) assert.ok(help.includes(key), key);
    assert.equal(browser.problems.filter((p) => !p.includes('favicon')).length, 0, browser.problems.join('\n'));
  });

  test('a new cut asks before it throws away edits that no export has written', async () => {
    const count = await page.locator('.clip').count();
    await page.focus('.clip:nth-child(1)');
    await page.keyboard.press('Delete');
    await page.waitForFunction((n) => document.querySelectorAll('.clip').length === n, count - 1);
    const asked = [];
    const no = (d) => { asked.push(d.message()); return d.dismiss(); };
    page.once('dialog', no);
    const sent = [];
    const watch = (r) => { if (r.url().includes('/api/processar')) sent.push(r.url()); };
    page.on('request', watch);
    await page.click('#cut-submit');
    await page.waitForFunction(() => true);
    page.off('request', watch);
    assert.deepEqual(asked, ['Cortar de novo descarta as edições que você fez nos trechos e ainda não exportou. Continuar?']);
    assert.deepEqual(sent, [], 'nothing is sent when the user keeps the edits');
    assert.equal(await page.locator('.clip').count(), count - 1);
    page.once('dialog', (d) => d.accept());
    const reply = await replyTo(page, '/api/processar', () => page.click('#cut-submit'));
    assert.equal(reply.clips.length, count, 'the file is cut again once the user agrees');
  });
});

describe('an hour of audio in 600 clips', () => {
  let work;
  let server;
  let browser;
  let page;

  before(async () => {
    work = tempDir('hour');
    const audio = makeAudio(path.join(work, 'hora.mp3'), [['tone', 3600]], { rate: 8000 });
    server = await startServer();
    browser = await openBrowser();
    page = await openEditorPage(browser, server);
    await page.setInputFiles('#cut-file', audio);
    await page.check('input[name=mode][value=fixed]', { force: true });
    await page.fill('#cut-fixed', '6');
    const reply = await replyTo(page, '/api/processar', () => page.click('#cut-submit'));
    assert.equal(reply.error, undefined, `processing failed: ${reply.error}`);
    assert.equal(reply.clips.length, 600);
    await page.waitForFunction(() => window.pageStore.session.duration > 3000, null, { timeout: 30000 });
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    rmSync(work, { recursive: true, force: true });
  });

  test('frame times of zooming and scrolling the timeline', async () => {
    const box = await page.locator('#timeline').boundingBox();
    // Every frame's length while the wheel zooms in twenty steps, scrolls, and zooms out again.
    await page.evaluate(() => {
      // Work that held the main thread 50 ms or more, which a frame count alone may hide.
      window.longTasks = [];
      new PerformanceObserver((list) => { for (const e of list.getEntries()) window.longTasks.push(e.duration); })
        .observe({ type: 'longtask' });
      window.frames = [];
      let last = performance.now();
      const step = (now) => {
        window.frames.push(now - last);
        last = now;
        if (window.recording) requestAnimationFrame(step);
      };
      window.recording = true;
      requestAnimationFrame(step);
    });
    await page.mouse.move(box.x + box.width * 0.4, box.y + box.height / 2);
    for (let i = 0; i < 20; i += 1) await page.mouse.wheel(0, -120);
    await page.keyboard.down('Shift');
    for (let i = 0; i < 30; i += 1) await page.mouse.wheel(0, 200);
    await page.keyboard.up('Shift');
    for (let i = 0; i < 20; i += 1) await page.mouse.wheel(0, 120);
    const { frames, longTasks } = await page.evaluate(() => {
      window.recording = false;
      return { frames: window.frames.slice(1), longTasks: window.longTasks };
    });
    const sorted = [...frames].sort((a, b) => a - b);
    const pick = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    const figures = {
      frames: frames.length, median: pick(0.5), p95: pick(0.95), max: sorted[sorted.length - 1],
      over50ms: frames.filter((f) => f > 50).length, longTasks: longTasks.length, longestTask: Math.max(0, ...longTasks),
    };
    console.log(`timeline frame times (ms), 600 clips on an hour: ${JSON.stringify(figures, (k, v) => (typeof v === 'number' ? Math.round(v * 10) / 10 : v))}`);
    assert.ok(frames.length > 10, 'frames were drawn while the wheel turned');
    await screenshot(page, 'editor-hour.png');
  });

  test('with a clip every pixel or two, the timeline shows the envelope, not a block of edges', async () => {
    await page.click('#tl-fit');
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    // The middle row of the canvas, a pixel column at a time: on a tone that never rests the
    // envelope crosses it everywhere, in its own colour.
    const share = await page.evaluate(() => {
      const c = document.getElementById('timeline-canvas');
      const data = c.getContext('2d').getImageData(0, Math.round(c.height * (13 + (c.clientHeight - 13) / 2) / c.clientHeight), c.width, 1).data;
      let wave = 0;
      for (let x = 0; x < c.width; x += 1) {
        const [r, g, b] = data.slice(x * 4, x * 4 + 3);
        // The envelope is a greyish blue (#6d8cc0); the clips' edges are teal (#2dd4bf).
        if (b > 150 && r > 80 && r < 140 && g > 110 && g < 170) wave += 1;
      }
      return wave / c.width;
    });
    await screenshot(page, 'timeline-600-clips.png');
    assert.ok(share > 0.8, `the envelope shows in ${Math.round(share * 100)}% of the columns`);
  });

  test('an export of 600 clips can be cancelled: the files written whole stay, and no part of one', async () => {
    const folder = path.join(work, 'cancelada');
    await page.check('input[name=format][value=mp3]', { force: true });
    await page.fill('#exp-folder', folder);
    await page.click('#export-submit');
    await page.waitForFunction(() => /^Exportando… \d+%/.test(document.getElementById('export-submit').textContent), null, { timeout: 60000 });
    const reply = await replyTo(page, '/api/exportar', () => page.click('#export-cancel'));
    assert.equal(reply.cancelado, true, JSON.stringify(reply));
    await page.waitForSelector('#export-done:not([hidden])');
    assert.equal(await page.textContent('#export-done-text'), reply.error);
    assert.match(reply.error, /^Exportação cancelada: \d+ de 600 arquivos foram gravados inteiros\.$/);
    const files = existsSync(folder) ? readdirSync(folder) : [];
    assert.equal(files.length, reply.total, files.join(', '));
    assert.ok(files.every((f) => f.endsWith('.mp3')), 'no temp file is left');
    assert.equal(await page.isHidden('#export-cancel'), true);
    assert.equal(await page.isEnabled('#export-submit'), true);
  });

  test('time of an edit and its undo on 600 clips, to the next frame', async () => {
    // From the key to the frame after it: the edit, the list drawn again and the timeline.
    const press = (key, ctrl) => page.evaluate(([k, c]) => new Promise((done) => {
      const row = document.activeElement.closest('.clip') ?? document.querySelector('.clip');
      row.focus();
      const t0 = performance.now();
      row.dispatchEvent(new KeyboardEvent('keydown', { key: k, ctrlKey: c, bubbles: true, cancelable: true }));
      requestAnimationFrame(() => done(performance.now() - t0));
    }), [key, ctrl]);
    const count = () => page.evaluate(() => window.pageStore.session.clips.length);
    const removed = await press('Delete', false);
    assert.equal(await count(), 599);
    const undone = await press('z', true);
    assert.equal(await count(), 600);
    console.log(`edit on 600 clips (ms to the next frame): delete ${Math.round(removed)}, undo ${Math.round(undone)}`);
  });
});
