// Pure helpers of the subtitle editor: how fast a cue reads and how long its lines are against
// the reading limits, and the edits of a cue list (moving an edge, splitting at a time, merging
// with the next, shifting the cues from one on). No DOM here, so node can test this file on its
// own.
//
// A cue is {start, end, text}, in seconds, the lines of its text joined by "\n"; a list is in
// time order without overlaps. Lists are never changed in place: an edit returns a new array.
import {
  MIN_CLIP, edgeLimits, mergeWithNext, moveEdge, roundTime,
} from './editing.js';

// Characters as the service counts them: code points, a line break one of them.
const charCount = (text) => [...String(text ?? '')].length;

// {cps, longest, lines, fast, wide, many}: characters per second, the longest line's length
// and the number of lines, and which of them pass `limits` ({chars_per_line, lines_per_cue,
// chars_per_second}, as the page sends them with every subtitle request).
export function cueStats(cue, limits) {
  const text = String(cue.text ?? '');
  const lines = text === '' ? [] : text.split('\n');
  const longest = lines.reduce((m, l) => Math.max(m, charCount(l)), 0);
  const duration = cue.end - cue.start;
  const cps = duration > 0 ? charCount(text) / duration : Infinity;
  return {
    cps,
    longest,
    lines: lines.length,
    fast: text !== '' && cps > limits.chars_per_second,
    wide: longest > limits.chars_per_line,
    many: lines.length > limits.lines_per_cue,
  };
}

export const overLimits = (s) => s.fast || s.wide || s.many;

const asCue = (c) => ({ start: c.start, end: c.end, text: String(c.text ?? '') });

// The list with one edge of cue `i` moved to `t`, within its neighbours; the same array when
// nothing moves.
export function moveCueEdge(cues, i, edge, t, duration) {
  const out = moveEdge(cues, i, edge, t, duration);
  if (out === cues) return cues;
  out[i] = asCue(out[i]);
  return out;
}

export const cueEdgeLimits = edgeLimits;

// Where the words of `text` part when the first `share` of its characters goes to the first
// part: the word boundary nearest to that place. [first, second], either possibly empty.
export function splitText(text, share) {
  const words = String(text ?? '').split(/\s+/).filter(Boolean);
  if (words.length < 2) return share < 0.5 ? ['', words.join(' ')] : [words.join(' '), ''];
  const total = charCount(words.join(' '));
  const aim = total * share;
  let best = 0;
  let bestDistance = Infinity;
  let at = 0;
  for (let k = 0; k <= words.length; k += 1) {
    const d = Math.abs(at - aim);
    if (d < bestDistance) {
      best = k;
      bestDistance = d;
    }
    if (k < words.length) at += charCount(words[k]) + (k > 0 ? 1 : 0);
  }
  return [words.slice(0, best).join(' '), words.slice(best).join(' ')];
}

// Cue `i` cut in two at `t`, its words shared by the time on each side; null when `t` is not
// far enough inside it.
export function splitCue(cues, i, t) {
  const c = cues[i];
  if (!c || !Number.isFinite(t)) return null;
  const at = roundTime(t);
  if (at - c.start < MIN_CLIP || c.end - at < MIN_CLIP) return null;
  const [first, second] = splitText(c.text, (at - c.start) / (c.end - c.start));
  const out = cues.slice();
  out.splice(i, 1, { start: c.start, end: at, text: first }, { start: at, end: c.end, text: second });
  return out;
}

// Cue `i` joined with the next, the time between them included, its text after a space; null
// for the last cue.
export function mergeCues(cues, i) {
  const out = mergeWithNext(cues, i);
  if (!out) return null;
  out[i] = asCue(out[i]);
  return out;
}

// Every cue from `i` on moved by `offset` seconds: {cues} or {error}, the error in the user's
// words when the first of them would start before the cue before it ends, or before 0.
export function shiftFrom(cues, i, offset) {
  if (!cues[i] || !Number.isFinite(offset)) return { error: 'Informe o deslocamento em segundos, como 0,5 ou -1,2.' };
  if (offset === 0) return { cues };
  const start = roundTime(cues[i].start + offset);
  if (start < 0) return { error: `A legenda ${i + 1} começaria antes do início do áudio.` };
  if (i > 0 && start < cues[i - 1].end) {
    return { error: `A legenda ${i + 1} começaria antes do fim da legenda ${i}.` };
  }
  const out = cues.slice();
  for (let k = i; k < out.length; k += 1) {
    out[k] = { start: roundTime(out[k].start + offset), end: roundTime(out[k].end + offset), text: out[k].text };
  }
  return { cues: out };
}

// How two lists differ: the cues the same at the start (`head`) and at the end (`tail`).
export function changedSpan(before, after) {
  const same = (a, b) => a === b || (a.start === b.start && a.end === b.end && a.text === b.text);
  const shortest = Math.min(before.length, after.length);
  let head = 0;
  while (head < shortest && same(before[head], after[head])) head += 1;
  let tail = 0;
  while (tail < shortest - head && same(before[before.length - 1 - tail], after[after.length - 1 - tail])) tail += 1;
  return { head, tail };
}

// The cues as a project keeps them, and back (times in seconds).
export const cueOut = (c) => ({ inicio: c.start, fim: c.end, texto: c.text });

export function cuesIn(list) {
  if (!Array.isArray(list)) return null;
  const out = [];
  for (const p of list) {
    const start = Number(p?.inicio);
    const end = Number(p?.fim);
    if (!Number.isFinite(start) || !Number.isFinite(end) || end <= start) return null;
    if (out.length && start < out[out.length - 1].end) return null;
    out.push({ start, end, text: typeof p.texto === 'string' ? p.texto : '' });
  }
  return out.length ? out : null;
}
