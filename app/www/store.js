// What the panels share: the current cutting session, and a tiny publish/subscribe channel.
// Panels never call into each other to say that something changed; they change the session
// through the functions below, or publish a topic, and whoever shows that thing subscribes.
// Listeners run at once, in the order they subscribed, so the page is up to date when
// publish() returns.
//
// Topics, with what they carry:
//   'session'   a new cut is shown, or the results were cleared (the session; token null)
//   'selection' clips were selected or unselected ({changed: the ids whose tick changed})
//   'naming'    the export's prefix or "join" changed (the naming)
//   'playback'  a clip started or stopped playing ({index, playing})
//   'progress'  how far the playing clip is ({index, fraction} from 0 to 1, time and duration
//               in seconds)
//   'key'       the transcription key is known to be stored (true), missing (false) or unknown (null)
//   'view'      the visible tab changed: 'cut' or 'subs'
//   'clips'     the list of clips changed ({before: the list before, changed: the ids of the clips
//               that are new or whose times, text or envelope differ, removed: the ids of those
//               no longer there, cutBefore: the mode, cfg
//               and detector findings they were cut with, label, focus: the index to focus or
//               -1, restoring: true when undo or redo made the change, recut: true when the
//               audio was cut again with other settings})
//   'active'    the list's current row changed ({index})
//   'reveal'    a clip is to be shown and focused in the list ({index})
//   'cursor'    the listening position moved (seconds from the file's start, or null)
//   'sequence'  playing the selected clips one after the other started or ended (true/false)
//   'cutting'   a file is being sent to be cut (true), or that ended (false)
//   'named'     a name was typed for a clip ({id})
//   'file-chosen' the user chose a file to cut (the File)

import { isBars, newClipId } from './editing.js';

const listeners = new Map();

export function subscribe(topic, fn) {
  if (!listeners.has(topic)) listeners.set(topic, new Set());
  listeners.get(topic).add(fn);
  return () => listeners.get(topic).delete(fn);
}

export function publish(topic, detail) {
  for (const fn of listeners.get(topic) ?? []) fn(detail);
}

// The clips of the last cut, one record per clip in time order:
//   {id, start, end, duration, text, name, checked, exported, wave}
// `id` stays with a clip through every edit (editing.js), `name` is what the user typed for its
// file, `checked` whether it is ticked for export, `exported` the name its file was last written
// under, and `wave` its 40-bar envelope (null until the service has measured new bounds).
// Records are never changed in place: a change puts a new record, in a new array, so a list kept
// by the edit history or by a late reply stays what it was. Read it anywhere; change it only here.
export const session = {
  file: null, // the File that was cut
  mode: '',
  token: null,
  nome: '',
  clips: [],
  hasText: false,
  generation: 0, // counts the cuts shown, so that late replies can tell they are stale
  cfg: null, // the settings the clips were cut with
  // Whether the service's session `token` holds the clips as shown. After an edit it holds the
  // same audio with the clips as they were; previews and the export send the list first.
  synced: true,
  // Whether the clips were edited by hand since they were cut or last exported: a new cut would
  // throw those edits away.
  edited: false,
  cursor: null, // the listening position, in seconds from the file's start
  duration: null, // the whole audio's length, once the service has said it
  // What the automatic pause detector found for the clips on view ("deteccao" of the reply), or
  // null when another way cut them.
  detection: null,
  // Why the file may not be whole ("arquivo_incompleto" of the reply: its header promises more
  // audio than could be read), in the service's words, or null.
  fileWarning: null,
};

// Whether what is on view is kept in its project as it is now (projects.js): then a cut of
// another file loses nothing of it.
export const project = { saved: false };

// How the export will name files, which the list shows as each clip's placeholder.
export const naming = { join: false, prefix: 'trecho', numbering: 'lista' };

// What is worked out from the list once and kept until it changes: with 20,000 clips a count or
// a look-up done again on every key would be felt. The ranks are cheap and made at once; the map
// of ids only when something asks for it.
let derived = null;

function derive() {
  if (derived && derived.clips === session.clips) return derived;
  const { clips } = session;
  // rank[i]: how many ticked clips come before clip i, the number of its file in the export.
  const rank = new Int32Array(clips.length + 1);
  for (let i = 0; i < clips.length; i += 1) rank[i + 1] = rank[i] + (clips[i].checked ? 1 : 0);
  derived = { clips, rank, byId: null };
  return derived;
}

function byId() {
  const d = derive();
  if (!d.byId) {
    d.byId = new Map();
    d.clips.forEach((c, i) => d.byId.set(c.id, i));
  }
  return d.byId;
}

const textOf = (t) => (typeof t === 'string' ? t : '');
const hasAnyText = (clips) => clips.some((c) => c.text.trim() !== '');

// A clip of the service's reply (`c`, with envelope `wave`) as a new record.
function newRecord(c, wave) {
  const start = Number(c.start);
  const end = Number(c.end);
  return {
    id: newClipId(),
    start,
    end,
    duration: Number.isFinite(c.duration) ? c.duration : end - start,
    text: textOf(c.text),
    name: '',
    checked: true,
    exported: undefined,
    wave: isBars(wave) ? wave : null,
  };
}

// An item of the editor as a record: the same object when it already is one.
function asRecord(c) {
  if (Number.isFinite(c.duration) && typeof c.text === 'string' && typeof c.name === 'string'
      && typeof c.checked === 'boolean' && c.wave !== undefined) return c;
  return {
    id: c.id,
    start: c.start,
    end: c.end,
    duration: Number.isFinite(c.duration) ? c.duration : c.end - c.start,
    text: textOf(c.text),
    name: String(c.name ?? ''),
    checked: Boolean(c.checked),
    exported: c.exported,
    wave: isBars(c.wave) ? c.wave : null,
  };
}

export function startSession(reply, { file, mode, cfg = null }) {
  const s = session;
  s.file = file;
  s.mode = mode;
  s.cfg = cfg;
  s.synced = true;
  s.edited = false;
  s.cursor = null;
  s.duration = null;
  s.generation += 1;
  s.token = reply.token;
  s.detection = reply.deteccao ?? null;
  s.fileWarning = typeof reply.arquivo_incompleto?.aviso === 'string' ? reply.arquivo_incompleto.aviso : null;
  s.nome = reply.nome || (file ? file.name : '');
  const clips = Array.isArray(reply.clips) ? reply.clips : [];
  const waves = Array.isArray(reply.waveforms) ? reply.waveforms : [];
  s.clips = clips.map((c, i) => newRecord(c, waves[i]));
  s.hasText = hasAnyText(s.clips);
  publish('session', s);
}

// The clips at `indexes` with `change` applied to each (a function from record to new record,
// or null when that clip stays); the ids of those that changed.
function replaceAt(indexes, change) {
  const clips = session.clips.slice();
  const changed = [];
  for (const i of indexes) {
    if (i < 0 || i >= clips.length) continue;
    const next = change(clips[i]);
    if (next && next !== clips[i]) {
      clips[i] = next;
      changed.push(next.id);
    }
  }
  if (changed.length) session.clips = clips;
  return changed;
}

// Puts back what the user chose for the clips of a cut shown again (a file of a batch), by
// position: its ticks, typed names and the names last exported.
export function restoreChoices({ checked, names, exportedNames }) {
  const ticks = [];
  session.clips = session.clips.map((c, i) => {
    const on = checked[i] !== false;
    if (on !== c.checked) ticks.push(c.id);
    return { ...c, checked: on, name: String(names[i] ?? ''), exported: exportedNames[i] };
  });
  // Names change too: the list draws its rows again even when no tick did.
  publish('selection', { changed: ticks });
}

// Ticks (`on`) or unticks the clips at `indexes`; one 'selection' for all of them.
export function setChecked(indexes, on) {
  const changed = replaceAt(indexes, (c) => (c.checked === on ? null : { ...c, checked: on }));
  if (changed.length) publish('selection', { changed });
}

export function selectedIndexes() {
  const out = [];
  session.clips.forEach((c, i) => { if (c.checked) out.push(i); });
  return out;
}

// How many clips are ticked.
export const selectedCount = () => derive().rank[session.clips.length];

// The place of clip `i` among the ticked ones (0 for the first), the number its file gets.
export const selectionRank = (i) => derive().rank[i];

// Where the clip with `id` is in the list, or -1.
// `hint` is where the clip is thought to be; it and its neighbours are looked at first, which
// after an edit of one clip is where every other clip is.
export function indexOfId(id, hint = -1) {
  if (hint >= 0) {
    for (const i of [hint, hint - 1, hint + 1]) if (session.clips[i]?.id === id) return i;
  }
  const i = byId().get(id);
  return i === undefined ? -1 : i;
}

// The name typed for clip `i`. Typing is not an edit of the list: nothing is published, and the
// list's field already shows the text.
export function setName(i, text) {
  const value = String(text ?? '');
  let id = null;
  keepDerived(() => { [id] = replaceAt([i], (c) => (c.name === value ? null : { ...c, name: value })); });
  if (id) publish('named', { id });
}

// Runs `change`, which leaves every tick and id as it was: what was worked out still holds.
function keepDerived(change) {
  const current = derived && derived.clips === session.clips;
  change();
  if (current) derived.clips = session.clips;
}

// An export of cut `generation` wrote the clips `items` ({index, nome}) under those names.
export function markExported(generation, items) {
  if (generation !== session.generation) return;
  const names = new Map(items.map((x) => [session.clips[x.index]?.id, x.nome]));
  keepDerived(() => replaceAt(items.map((x) => x.index), (c) => (c.exported !== names.get(c.id) ? { ...c, exported: names.get(c.id) } : null)));
  session.edited = false;
}

// Names the user typed that no export has written, which a new cut would throw away: names
// typed or changed after the last export count, as do names of clips left out of it (or
// joined, where the clips' own names are not used).
export function hasUnsavedNames() {
  return session.clips.some((c) => {
    const t = c.name.trim();
    return t !== '' && t !== c.exported;
  });
}

// Edits of the clips by hand that no export has written since, which a new cut would throw away.
export function hasUnsavedEdits() {
  return session.edited;
}

// The clips as the editor's items (editing.js): the records themselves, which no one changes.
export const clipItems = () => session.clips;

// What makes two records draw the same row: everything but the user's choices.
const sameContent = (a, b) => a.start === b.start && a.end === b.end && a.duration === b.duration
  && a.text === b.text && a.wave === b.wave;

// What an edit from `before` to `after` changed: the ids of the records that are new or draw
// differently, and of those gone. An edit keeps the records it does not touch, so the lists
// agree record for record up to the edit and from its end on; only what lies between is
// compared by id.
function diff(before, after) {
  let head = 0;
  const shortest = Math.min(before.length, after.length);
  while (head < shortest && before[head] === after[head]) head += 1;
  let tail = 0;
  while (tail < shortest - head && before[before.length - 1 - tail] === after[after.length - 1 - tail]) tail += 1;
  const old = new Map();
  for (let i = head; i < before.length - tail; i += 1) old.set(before[i].id, before[i]);
  const changed = [];
  for (let i = head; i < after.length - tail; i += 1) {
    const c = after[i];
    const was = old.get(c.id);
    if (!was || !sameContent(was, c)) changed.push(c.id);
    old.delete(c.id);
  }
  return { changed, removed: [...old.keys()] };
}

// Shows `items` as the clips of the session. `label` names the edit for its undo; `focus` is the
// row to focus after it (-1: the one focused stays). `token` (with `synced`) is given when the
// service's session now holds these clips; `mode` and `cfg` when a new cut of the same audio
// made them. `edited`: the clips are the user's own work even though the service holds them (a
// list imported), which a new cut would throw away.
export function setClips(items, {
  label = '', focus = -1, token, mode, cfg, restoring = false, detection, edited = false,
} = {}) {
  const s = session;
  const before = s.clips;
  const cutBefore = { mode: s.mode, cfg: s.cfg, detection: s.detection };
  s.clips = items.map(asRecord);
  const { changed, removed } = diff(before, s.clips);
  s.hasText = hasAnyText(s.clips);
  if (mode) s.mode = mode;
  if (cfg) s.cfg = cfg;
  // A new cut brings its own findings, and an undo or redo of one those of its clips.
  if (mode) s.detection = detection ?? null;
  if (token) {
    s.token = token;
    s.synced = true;
    if (edited) s.edited = true;
  } else {
    s.synced = false;
    s.edited = true;
  }
  // An export still running wrote the clips as they were: its names must not land on others.
  s.generation += 1;
  publish('clips', {
    before, changed, removed, cutBefore, label, focus, restoring, recut: Boolean(mode),
  });
}

export function setDuration(seconds) {
  session.duration = Number.isFinite(seconds) && seconds > 0 ? seconds : null;
}

export function setCursor(t) {
  session.cursor = Number.isFinite(t) ? t : null;
  publish('cursor', session.cursor);
}

export function setNaming({ join, prefix, numbering = naming.numbering }) {
  naming.join = join;
  naming.prefix = prefix;
  naming.numbering = numbering;
  publish('naming', naming);
}
