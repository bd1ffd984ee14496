// The subtitle editor's pure helpers, without a browser: reading speed and line length against
// the limits, and the edits of a cue list with the refusals the user sees.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageModule } from './page-module.mjs';

const {
  changedSpan, cueStats, cuesIn, mergeCues, moveCueEdge, shiftFrom, splitCue, splitText,
} = await pageModule('cues.js');
const { READING_LIMITS } = await pageModule('format.js');

const cues = () => [
  { start: 1, end: 3, text: 'um dois três' },
  { start: 4, end: 6, text: 'quatro cinco seis sete' },
  { start: 7, end: 9, text: 'oito' },
];

test('a cue read too fast, a line too long and too many lines are each told apart', () => {
  const long = 'a'.repeat(180);
  const cases = [
    // [cue, fast, wide, many, cps, longest]
    [{ start: 0, end: 2.8, text: long }, true, true, false, 180 / 2.8, 180],
    [{ start: 0, end: 2, text: 'Bom dia a todos\ne sejam bem-vindos' }, false, false, false, 34 / 2, 18],
    // The line break counts as a character, as the service counts it.
    [{ start: 0, end: 1, text: 'ação ação ação ação\nação ação' }, true, false, false, 29, 19],
    [{ start: 0, end: 9, text: 'um\ndois\ntrês' }, false, false, true, 12 / 9, 4],
    // An empty cue is never read too fast.
    [{ start: 0, end: 0.5, text: '' }, false, false, false, 0, 0],
  ];
  for (const [cue, fast, wide, many, cps, longest] of cases) {
    const s = cueStats(cue, READING_LIMITS);
    assert.deepEqual([s.fast, s.wide, s.many], [fast, wide, many], cue.text);
    assert.ok(Math.abs(s.cps - cps) < 1e-9, `${cue.text}: ${s.cps}`);
    assert.equal(s.longest, longest, cue.text);
  }
});

test('a split shares the words by the time on each side, at a word boundary', () => {
  assert.deepEqual(splitText('um dois três quatro', 0.5), ['um dois', 'três quatro']);
  assert.deepEqual(splitText('um dois três quatro', 0.1), ['um', 'dois três quatro']);
  assert.deepEqual(splitText('palavra', 0.8), ['palavra', '']);
  const out = splitCue(cues(), 1, 5.2);
  assert.deepEqual(out.slice(1, 3), [
    { start: 4, end: 5.2, text: 'quatro cinco' }, { start: 5.2, end: 6, text: 'seis sete' }]);
  assert.equal(out.length, 4);
  // Not far enough inside the cue, or not a time.
  for (const t of [4.05, 5.95, 7.5, NaN]) assert.equal(splitCue(cues(), 1, t), null, String(t));
});

test('merging joins the next cue with the time between; the last cue has none to join', () => {
  const out = mergeCues(cues(), 0);
  assert.deepEqual(out, [{ start: 1, end: 6, text: 'um dois três quatro cinco seis sete' }, cues()[2]]);
  assert.equal(mergeCues(cues(), 2), null);
});

test('an edge moves no further than the neighbours and stays a plain cue', () => {
  assert.deepEqual(moveCueEdge(cues(), 1, 'start', 2, 10)[1], { start: 3, end: 6, text: 'quatro cinco seis sete' });
  assert.deepEqual(moveCueEdge(cues(), 1, 'end', 8, 10)[1], { start: 4, end: 7, text: 'quatro cinco seis sete' });
  const same = cues();
  assert.equal(moveCueEdge(same, 1, 'end', 6, 10), same);
});

test('a shift moves the cue and all after it, and is refused where it would overlap', () => {
  const later = shiftFrom(cues(), 1, 0.75).cues;
  assert.deepEqual(later.map((c) => [c.start, c.end]), [[1, 3], [4.75, 6.75], [7.75, 9.75]]);
  assert.deepEqual(shiftFrom(cues(), 1, -1).cues.map((c) => c.start), [1, 3, 6]);
  assert.equal(shiftFrom(cues(), 1, -1.5).error, 'A legenda 2 começaria antes do fim da legenda 1.');
  assert.equal(shiftFrom(cues(), 0, -2).error, 'A legenda 1 começaria antes do início do áudio.');
  assert.match(shiftFrom(cues(), 0, NaN).error, /^Informe o deslocamento/);
});

test('the span an edit changed, and a project\'s cues read back only when they make a list', () => {
  const before = cues();
  assert.deepEqual(changedSpan(before, splitCue(before, 1, 5)), { head: 1, tail: 1 });
  assert.deepEqual(changedSpan(before, before.slice()), { head: 3, tail: 0 });
  assert.deepEqual(cuesIn([{ inicio: 0, fim: 1, texto: 'a' }, { inicio: 1, fim: 2 }]),
    [{ start: 0, end: 1, text: 'a' }, { start: 1, end: 2, text: '' }]);
  for (const bad of [null, [], [{ inicio: 2, fim: 1 }], [{ inicio: 0, fim: 2 }, { inicio: 1, fim: 3 }], 'x']) {
    assert.equal(cuesIn(bad), null, JSON.stringify(bad));
  }
});
