// Pure helpers of the clip editor: the edits themselves (moving an edge, splitting, merging,
// deleting), snapping to the edges of silences, and carrying the user's names and choices over
// to a new cut. No DOM here, so node can test this file on its own.
//
// The editor works on items: {id, start, end, duration, text, wave, name, checked, exported},
// the store's clip records. `id` stays with a clip through every edit, so that what the user
// chose for it follows it; `wave` is its 40-bar envelope, null when the clip's bounds changed and
// the service has not measured it yet; `duration` is the service's measure of its length, left
// out when the bounds change (the length is then end minus start). Items are never changed in
// place: an edit returns a new array with new items where they differ.

// The shortest clip an edit may leave, in seconds.
export const MIN_CLIP = 0.1;

// Rounds a time to the millisecond: times typed, dragged or snapped compare equal when they say
// the same thing, and the service gets no 17-digit fractions.
export const roundTime = (t) => Math.round(t * 1000) / 1000;

// Whether `v` is an envelope: a list of numbers, as the service sends it or as the page's reader
// of large replies hands it over (a view of one array of numbers, see json-worker.js).
export const isBars = (v) => Array.isArray(v) || v instanceof Float64Array;

let nextId = 1;
export const newClipId = () => `c${nextId++}`;

// The edges of every silence ([start, end] pairs, ordered), as one ordered list of times.
export function silenceEdges(silences) {
  const out = [];
  for (const s of Array.isArray(silences) ? silences : []) {
    if (Array.isArray(s) && Number.isFinite(s[0]) && Number.isFinite(s[1])) out.push(s[0], s[1]);
  }
  return out.sort((a, b) => a - b);
}

// The first index of the ordered `values` whose value is >= t.
function lowerBound(values, t, key = (v) => v) {
  let lo = 0;
  let hi = values.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (key(values[mid]) < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// `t` moved to the nearest of the ordered `edges` when one is at most `reach` seconds away;
// otherwise `t` itself.
export function snapTime(t, edges, reach) {
  if (!edges.length || !(reach > 0)) return t;
  const k = lowerBound(edges, t);
  let best = t;
  let bestDistance = reach;
  for (const j of [k - 1, k]) {
    if (j < 0 || j >= edges.length) continue;
    const d = Math.abs(edges[j] - t);
    if (d <= bestDistance) {
      best = edges[j];
      bestDistance = d;
    }
  }
  return best;
}

// Where an edge of clip `i` may go: never past its neighbour, nor closer than MIN_CLIP to its
// own other edge, nor outside the audio. {min, max} in seconds.
export function edgeLimits(items, i, edge, duration) {
  const c = items[i];
  if (edge === 'start') {
    const min = i > 0 ? items[i - 1].end : 0;
    return { min, max: Math.max(min, c.end - MIN_CLIP) };
  }
  const max = i + 1 < items.length ? items[i + 1].start : (Number.isFinite(duration) ? duration : Infinity);
  return { min: Math.min(max, c.start + MIN_CLIP), max };
}

// The items with one edge of clip `i` moved to `t`, kept within its limits; the same array
// when nothing moves.
export function moveEdge(items, i, edge, t, duration) {
  const c = items[i];
  if (!c || !Number.isFinite(t)) return items;
  const { min, max } = edgeLimits(items, i, edge, duration);
  const to = roundTime(Math.min(max, Math.max(min, t)));
  if (to === c[edge]) return items;
  const out = items.slice();
  out[i] = { ...c, [edge]: to, duration: undefined, wave: null };
  return out;
}

// Clip `i` cut in two at `t`; null when `t` is not far enough inside it. The first half keeps
// the clip's identity, name and text; the second is new, unnamed (two files of one name would
// replace each other) and chosen as the first was.
export function splitAt(items, i, t) {
  const c = items[i];
  if (!c || !Number.isFinite(t)) return null;
  const at = roundTime(t);
  if (at - c.start < MIN_CLIP || c.end - at < MIN_CLIP) return null;
  const out = items.slice();
  out.splice(i, 1,
    { ...c, end: at, duration: undefined, wave: null },
    { id: newClipId(), start: at, end: c.end, text: '', wave: null, name: '', checked: c.checked, exported: undefined });
  return out;
}

// Clip `i` joined with the next one, the gap between them included; null for the last clip.
// The result keeps the first one's identity, and the first name typed of the two.
export function mergeWithNext(items, i) {
  const a = items[i];
  const b = items[i + 1];
  if (!a || !b) return null;
  const text = [a.text, b.text].map((t) => String(t ?? '').trim()).filter(Boolean).join(' ');
  const name = String(a.name ?? '').trim() !== '' ? a.name : b.name;
  const out = items.slice();
  out.splice(i, 2, {
    ...a, end: b.end, duration: undefined, text, wave: null, name, checked: Boolean(a.checked || b.checked), exported: undefined,
  });
  return out;
}

export function removeAt(items, i) {
  if (i < 0 || i >= items.length) return null;
  const out = items.slice();
  out.splice(i, 1);
  return out;
}

// How much of [a, b] and [c, d] is shared, in seconds.
const overlap = (x, y) => Math.max(0, Math.min(x.end, y.end) - Math.max(x.start, y.start));

// A new cut of the same audio (`clips` as the service gives them, `waves` their envelopes) as
// items. A new clip that shares at least half of the shorter of the two with an old clip takes
// that clip's name and choice (a margin added or a pause found a little off moves the edges,
// not what the clip is); an old clip gives them to one new clip only, the one it shares most
// with, so that no two files get one name. A clip with the same start and end as before also
// keeps its identity and what it was exported as. Every other clip is new and chosen. Both
// lists are in time order, so one walk along both finds the pairs.
export function carryOver(old, clips, waves) {
  const best = new Array(clips.length).fill(-1); // by new clip: the old clip it takes after
  const taken = new Map(); // old clip -> [new clip, shared seconds]
  let j = 0;
  clips.forEach((c, i) => {
    while (j < old.length && old[j].end <= c.start) j += 1;
    let pick = -1;
    let most = 0;
    for (let k = j; k < old.length && old[k].start < c.end; k += 1) {
      const shared = overlap(old[k], c);
      const shorter = Math.min(old[k].end - old[k].start, c.end - c.start);
      if (shared > most && shared >= shorter / 2) {
        pick = k;
        most = shared;
      }
    }
    if (pick < 0) return;
    const had = taken.get(pick);
    if (had && had[1] >= most) return;
    if (had) best[had[0]] = -1;
    taken.set(pick, [i, most]);
    best[i] = pick;
  });
  return clips.map((c, i) => {
    const base = {
      start: c.start, end: c.end, duration: c.duration, text: typeof c.text === 'string' ? c.text : '', wave: isBars(waves?.[i]) ? waves[i] : null,
    };
    const o = best[i] >= 0 ? old[best[i]] : null;
    if (!o) return { ...base, id: newClipId(), name: '', checked: true, exported: undefined };
    const same = roundTime(o.start) === roundTime(c.start) && roundTime(o.end) === roundTime(c.end);
    return {
      ...base, id: same ? o.id : newClipId(), name: o.name, checked: o.checked, exported: same ? o.exported : undefined,
    };
  });
}

// The items of a list restored by undo or redo, with what the user chose for each clip as it
// is now: a name typed or a box ticked after the edit survives undoing it.
// `latest(id, i)` gives the latest known item of a clip (the restored list's `i`th), or nothing;
// an item whose choices did not change since is returned as it is.
export function withCurrentChoices(restored, latest) {
  return restored.map((c, i) => {
    const n = latest(c.id, i);
    if (!n || (n.name === c.name && n.checked === c.checked && n.exported === c.exported)) return c;
    return { ...c, name: n.name, checked: n.checked, exported: n.exported };
  });
}

// The clip whose span holds `t`, or -1. Items are ordered and do not overlap.
export function clipAt(items, t) {
  const k = lowerBound(items, t, (c) => c.end);
  return k < items.length && items[k].start <= t && t <= items[k].end ? k : -1;
}

// The first clip that ends after `t` (the one holding it, or the next), or -1.
export function clipFrom(items, t) {
  const k = lowerBound(items, t, (c) => c.end);
  return k < items.length ? k : -1;
}

// The clips that show between `from` and `to`, as [first, last + 1).
export function visibleRange(items, from, to) {
  const first = lowerBound(items, from, (c) => c.end);
  const last = lowerBound(items, to, (c) => c.start);
  return [first, Math.max(first, last)];
}

// The list as the service's edit route takes it.
export function clipsForService(items) {
  return items.map((c) => ({ start: c.start, end: c.end, text: String(c.text ?? '') }));
}
