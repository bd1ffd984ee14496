// The clip editor's pure helpers, without a browser: the edits and their limits, snapping to a
// silence's edge, the undo stack, what a new cut keeps of the old one, and the timeline's
// geometry.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageModule } from './page-module.mjs';

const {
  carryOver, clipAt, clipFrom, clipsForService, edgeLimits, mergeWithNext, moveEdge, removeAt,
  silenceEdges, snapTime, splitAt, visibleRange, withCurrentChoices,
} = await pageModule('editing.js');
const { createHistory } = await pageModule('history.js');
const {
  MAX_SCALE, fitScale, peakBetween, reveal, scaleLimits, span, timeAt, trackWidth, xAt, zoomAround,
} = await pageModule('timeline-view.js');

// Three clips with gaps: [1, 4] [5, 8] [8, 10], named and chosen differently.
const items = () => [
  { id: 'a', start: 1, end: 4, text: 'um', wave: [1], name: 'abertura', checked: true, exported: 'abertura' },
  { id: 'b', start: 5, end: 8, text: 'dois', wave: [2], name: '', checked: false, exported: undefined },
  { id: 'c', start: 8, end: 10, text: '', wave: [3], name: 'fim', checked: true, exported: undefined },
];
const bounds = (list) => list.map((c) => [c.start, c.end]);

test('an edge moves as far as its neighbour, the audio and a tenth of a second of clip allow', () => {
  const cases = [
    // [clip, edge, to, expected bounds of that clip]
    [0, 'start', 0.5, [0.5, 4]],
    [0, 'start', -3, [0, 4]], // not before the audio
    [0, 'end', 4.6, [1, 4.6]],
    [0, 'end', 6, [1, 5]], // not past the next clip's start
    [0, 'start', 3.99, [3.9, 4]], // a tenth of a second is kept
    [1, 'start', 2, [4, 8]], // not before the previous clip's end
    [1, 'end', 9, [5, 8]], // the next clip touches it: no room
    [2, 'end', 12, [8, 11]], // up to the audio's end
    [2, 'start', 1.23456, [8, 10]], // past the previous one: held at its end
    [1, 'start', 5.12345, [5.123, 8]], // times kept to the millisecond
  ];
  for (const [i, edge, to, expected] of cases) {
    const out = moveEdge(items(), i, edge, to, 11);
    assert.deepEqual([out[i].start, out[i].end], expected, `clip ${i} ${edge} to ${to}`);
    assert.deepEqual(bounds(out).filter((_, k) => k !== i), bounds(items()).filter((_, k) => k !== i), 'the others stay');
  }
  const same = items();
  assert.equal(moveEdge(same, 1, 'end', 9, 11), same, 'nothing moved: the same list');
  const moved = moveEdge(items(), 0, 'end', 3, 11)[0];
  assert.equal(moved.wave, null, 'a moved clip waits for its new envelope');
  assert.equal(moved.name, 'abertura');
  assert.deepEqual(edgeLimits(items(), 2, 'end', undefined), { min: 8.1, max: Infinity });
});

test('a split needs the point well inside the clip; the second half is new, unnamed and chosen as the first', () => {
  assert.equal(splitAt(items(), 0, 1.05), null);
  assert.equal(splitAt(items(), 0, 3.95), null);
  assert.equal(splitAt(items(), 0, 7), null, 'outside the clip');
  const out = splitAt(items(), 0, 2.5);
  assert.deepEqual(bounds(out), [[1, 2.5], [2.5, 4], [5, 8], [8, 10]]);
  assert.equal(out[0].id, 'a');
  assert.equal(out[0].name, 'abertura');
  assert.notEqual(out[1].id, 'a');
  assert.equal(out[1].name, '');
  assert.equal(out[1].checked, true);
  assert.equal(splitAt(items(), 1, 6)[2].checked, false);
});

test('a merge spans the gap, keeps the first name typed, and joins texts and choices', () => {
  const cases = [
    // [clip, bounds after, the merged clip's {id, name, checked, text}]
    [0, [[1, 8], [8, 10]], { id: 'a', name: 'abertura', checked: true, text: 'um dois' }],
    [1, [[1, 4], [5, 10]], { id: 'b', name: 'fim', checked: true, text: 'dois' }],
  ];
  for (const [i, after, merged] of cases) {
    const out = mergeWithNext(items(), i);
    assert.deepEqual(bounds(out), after);
    const { id, name, checked, text } = out[i];
    assert.deepEqual({ id, name, checked, text }, merged);
  }
  assert.equal(mergeWithNext(items(), 2), null, 'the last clip has no next one');
  assert.deepEqual(bounds(removeAt(items(), 1)), [[1, 4], [8, 10]]);
  assert.equal(removeAt(items(), 3), null);
});

test('an edge is held to the nearest silence edge within reach, and only then', () => {
  const edges = silenceEdges([[4.2, 4.9], [0, 0.5], [9.5, 9.6]]);
  assert.deepEqual(edges, [0, 0.5, 4.2, 4.9, 9.5, 9.6]);
  const cases = [
    [4.3, 0.2, 4.2], [4.6, 0.2, 4.6], [4.8, 0.2, 4.9], [4.55, 0.5, 4.2], [9.56, 0.1, 9.6],
    [20, 1, 20], [-0.1, 0.2, 0], [3, 0, 3],
  ];
  for (const [t, reach, expected] of cases) assert.equal(snapTime(t, edges, reach), expected, `snap ${t} within ${reach}`);
  assert.equal(snapTime(3, [], 5), 3);
  assert.deepEqual(silenceEdges(null), []);
});

test('the clip under a time, the next one from a gap, and the clips in a span', () => {
  const list = items();
  assert.deepEqual([0.5, 1, 2, 4.5, 8, 9, 10.5].map((t) => clipAt(list, t)), [-1, 0, 0, -1, 1, 2, -1]);
  assert.deepEqual([0.5, 4.5, 9, 10.5].map((t) => clipFrom(list, t)), [0, 1, 2, -1]);
  assert.deepEqual(visibleRange(list, 4.5, 4.8), [1, 1], 'a gap shows no clip');
  assert.deepEqual(visibleRange(list, 3, 6), [0, 2]);
  assert.deepEqual(visibleRange(list, 0, 100), [0, 3]);
  assert.deepEqual(clipsForService(list)[0], { start: 1, end: 4, text: 'um' });
});

test('a new cut keeps the names and choices of the clips that stay mostly where they were', () => {
  const old = items();
  const same = carryOver(old, [{ start: 1, end: 4.0000001, text: 'um' }, { start: 8, end: 10, text: '' }], [[9], null]);
  // The same to the millisecond: the same clip, its identity and exported name too.
  assert.deepEqual(same.map((c) => [c.id, c.name, c.checked, c.exported]), [['a', 'abertura', true, 'abertura'], ['c', 'fim', true, undefined]]);
  assert.deepEqual(same.map((c) => c.wave), [[9], null]);

  const cases = [
    // [what, new clips, expected [name, checked] of each]
    ['a margin of 0.3 s added around each', [[0.7, 4.3], [4.7, 8.3], [8.3, 10.3]], [['abertura', true], ['', false], ['fim', true]]],
    ['a clip cut in two: the larger part keeps the name', [[1, 2.2], [2.2, 4]], [['', true], ['abertura', true]]],
    ['a clip that shares less than half of the shorter one', [[3.5, 6]], [['', true]]],
    ['two old clips joined: the one it shares most with names it', [[5, 10]], [['', false]]],
  ];
  for (const [what, spans, expected] of cases) {
    const out = carryOver(old, spans.map(([start, end]) => ({ start, end })), []);
    assert.deepEqual(out.map((c) => [c.name, c.checked]), expected, what);
    // Moved edges make a new clip: its file, written under the name before, is another one now.
    for (const c of out) assert.ok(!['a', 'b', 'c'].includes(c.id) && c.exported === undefined, `${what}: ${c.id}`);
  }
});

test('undoing brings back the list, with names typed since', () => {
  const before = items();
  const after = mergeWithNext(before, 0);
  // Since the merge, the merged clip was renamed and the last one unchosen.
  const now = after.map((c) => (c.id === 'a' ? { ...c, name: 'nova' } : { ...c, checked: false }));
  const restored = withCurrentChoices(before, (id) => now.find((c) => c.id === id));
  assert.deepEqual(restored.map((c) => [c.id, c.name, c.checked]), [['a', 'nova', true], ['b', '', false], ['c', 'fim', false]]);
  assert.deepEqual(bounds(restored), bounds(before));
  // A clip whose choices did not change since is the same item: the list keeps its row.
  assert.equal(restored[1], before[1]);
});

test('the history undoes and redoes in order, forgets the redo on a new edit, and keeps its limit', () => {
  const h = createHistory({ limit: 3 });
  assert.equal(h.undo(), null);
  for (const label of ['a', 'b', 'c', 'd']) h.push({ label });
  assert.deepEqual([h.undo().label, h.undo().label, h.undo().label, h.undo()], ['d', 'c', 'b', null], 'only the last three are kept');
  assert.equal(h.canUndo, false);
  assert.equal(h.redo().label, 'b');
  assert.equal(h.nextRedo.label, 'c');
  h.push({ label: 'e' });
  assert.equal(h.canRedo, false, 'a new edit drops what was undone');
  assert.deepEqual([h.undo().label, h.undo().label], ['e', 'b']);
  h.clear();
  assert.deepEqual([h.canUndo, h.canRedo], [false, false]);
});

test('the timeline zooms around the pointer and never shows outside the audio', () => {
  const hour = { duration: 3600, width: 900, scale: fitScale(3600, 900), offset: 0 };
  assert.equal(trackWidth(hour), 900);
  assert.deepEqual(span(hour), { from: 0, to: 3600 });
  const limits = scaleLimits(3600, 900);
  assert.equal(limits.min, 0.25);
  assert.ok(limits.max <= MAX_SCALE && limits.max * 3600 <= 8_000_000, 'the track stays within what a browser lays out');

  const t = timeAt(hour, 300);
  const zoomed = zoomAround(hour, 8, 300);
  assert.equal(zoomed.scale, 2);
  assert.ok(Math.abs(timeAt(zoomed, 300) - t) < 1e-9, 'the time under the pointer stays under it');
  assert.equal(zoomAround(hour, 0.1, 300).scale, 0.25, 'no further out than the whole file');
  assert.equal(zoomAround(zoomed, 1e9, 0).scale, limits.max);
  const nearEnd = zoomAround(hour, 4, 899);
  assert.ok(span(nearEnd).to <= 3600 && nearEnd.offset + 900 <= trackWidth(nearEnd), 'held inside the audio at the end');

  const shown = reveal(zoomed, 2000, 2010);
  assert.ok(xAt(shown, 2000) >= 0 && xAt(shown, 2010) <= 900, 'a clip out of view is brought into it');
  assert.equal(reveal(shown, 2001, 2002).offset, shown.offset, 'a clip in view does not move it');
});

test('a pixel column of the envelope is the loudest bar under it', () => {
  const bars = [0.1, 0.5, 0.2, 0.9, 0.3];
  const cases = [[0, 1, 0.1], [0, 2.5, 0.5], [2, 4, 0.9], [4.2, 4.3, 0.3], [1.5, 1.6, 0.5], [-1, 99, 0.9]];
  for (const [from, to, v] of cases) assert.equal(peakBetween(bars, 0, 5, from, to), v, `${from}-${to}`);
  assert.equal(peakBetween([], 0, 5, 0, 1), 0);
});
