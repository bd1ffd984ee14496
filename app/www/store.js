// What the panels share: the current cutting session, and a tiny publish/subscribe channel.
// Panels never call into each other to say that something changed; they change the session
// through the functions below, or publish a topic, and whoever shows that thing subscribes.
// Listeners run at once, in the order they subscribed, so the page is up to date when
// publish() returns.
//
// Topics, with what they carry:
//   'session'   a new cut is shown, or the results were cleared (the session; token null)
//   'selection' clips were selected or unselected ({changed: indexes whose state changed})
//   'naming'    the export's prefix or "join" changed (the naming)
//   'playback'  a clip started or stopped playing ({index, playing})
//   'progress'  how far the playing clip is ({index, fraction} from 0 to 1, time and duration
//               in seconds)
//   'key'       the transcription key is known to be stored (true), missing (false) or unknown (null)
//   'view'      the visible tab changed: 'cut' or 'subs'
//   'clips'     the clips were edited ({before: the items before, cutBefore: the mode, cfg
//               and detector findings they were cut with, label, focus: the index to focus or -1, restoring: true
//               when undo or redo made the change, recut: true when the audio was cut again
//               with other settings})
//   'active'    the list's current row changed ({index})
//   'reveal'    a clip is to be shown and focused in the list ({index})
//   'cursor'    the listening position moved (seconds from the file's start, or null)
//   'sequence'  playing the selected clips one after the other started or ended (true/false)

import { newClipId } from './editing.js';

const listeners = new Map();

export function subscribe(topic, fn) {
  if (!listeners.has(topic)) listeners.set(topic, new Set());
  listeners.get(topic).add(fn);
  return () => listeners.get(topic).delete(fn);
}

export function publish(topic, detail) {
  for (const fn of listeners.get(topic) ?? []) fn(detail);
}

// The clips of the last cut, as the service gave them, with what the user chose for each:
// `checked[i]` and `names[i]` belong to `clips[i]`. Read it anywhere; change it only here.
export const session = {
  file: null, // the File that was cut
  mode: '',
  token: null,
  nome: '',
  clips: [],
  waveforms: [],
  checked: [],
  names: [],
  exportedNames: [], // by clip: the name its file was last exported under
  hasText: false,
  generation: 0, // counts the cuts shown, so that late replies can tell they are stale
  ids: [], // by clip: what identifies it through edits (see editing.js)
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
};

// How the export will name files, which the list shows as each clip's placeholder.
export const naming = { join: false, prefix: 'trecho' };

// The results shown no longer match the file chosen: the view goes back to its empty state.
export function clearSession() {
  Object.assign(session, {
    file: null, mode: '', token: null, nome: '', clips: [], waveforms: [], checked: [], names: [],
    exportedNames: [], hasText: false, ids: [], cfg: null, synced: true, edited: false, cursor: null,
    duration: null, detection: null,
  });
  session.generation += 1;
  publish('session', session);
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
  s.nome = reply.nome || (file ? file.name : '');
  s.clips = Array.isArray(reply.clips) ? reply.clips : [];
  s.waveforms = Array.isArray(reply.waveforms) ? reply.waveforms : [];
  s.checked = s.clips.map(() => true);
  s.names = s.clips.map(() => '');
  s.exportedNames = [];
  s.ids = s.clips.map(() => newClipId());
  s.hasText = s.clips.some((c) => typeof c.text === 'string' && c.text.trim() !== '');
  publish('session', s);
}

// Puts back what the user chose for the clips of a cut shown again (a file of a batch): its
// selection, typed names and the names last exported. The list learns the selection through
// 'selection'; the name fields are filled by whoever shows the cut again.
export function restoreChoices({ checked, names, exportedNames }) {
  const changed = [];
  session.clips.forEach((_, i) => {
    const on = checked[i] !== false;
    if (session.checked[i] !== on) changed.push(i);
    session.checked[i] = on;
    session.names[i] = String(names[i] ?? '');
  });
  session.exportedNames = [...exportedNames];
  if (changed.length) publish('selection', { changed });
}

// Selects (`on`) or unselects the clips at `indexes`; one 'selection' for all of them.
export function setChecked(indexes, on) {
  const changed = indexes.filter((i) => i >= 0 && i < session.clips.length && session.checked[i] !== on);
  for (const i of changed) session.checked[i] = on;
  if (changed.length) publish('selection', { changed });
}

export function selectedIndexes() {
  const out = [];
  session.checked.forEach((on, i) => { if (on) out.push(i); });
  return out;
}

export function setName(i, text) {
  session.names[i] = text;
}

// An export of cut `generation` wrote the clips `items` ({index, nome}) under those names.
export function markExported(generation, items) {
  if (generation !== session.generation) return;
  for (const { index, nome } of items) session.exportedNames[index] = nome;
  session.edited = false;
}

// Names the user typed that no export has written, which a new cut would throw away: names
// typed or changed after the last export count, as do names of clips left out of it (or
// joined, where the clips' own names are not used).
export function hasUnsavedNames() {
  return session.names.some((n, i) => {
    const t = String(n ?? '').trim();
    return t !== '' && t !== session.exportedNames[i];
  });
}

// Edits of the clips by hand that no export has written since, which a new cut would throw away.
export function hasUnsavedEdits() {
  return session.edited;
}

// The clips as the editor's items (editing.js), with what the user chose for each.
export function clipItems() {
  const s = session;
  return s.clips.map((c, i) => ({
    id: s.ids[i],
    start: c.start,
    end: c.end,
    text: typeof c.text === 'string' ? c.text : '',
    wave: s.waveforms[i] ?? null,
    name: s.names[i] ?? '',
    checked: Boolean(s.checked[i]),
    exported: s.exportedNames[i],
  }));
}

// Shows `items` as the clips of the session. `label` names the edit for its undo; `focus` is the
// row to focus after it (-1: the one focused stays). `token` (with `synced`) is given when the
// service's session now holds these clips; `mode` and `cfg` when a new cut of the same audio
// made them.
export function setClips(items, {
  label = '', focus = -1, token, mode, cfg, restoring = false, detection,
} = {}) {
  const s = session;
  const before = clipItems();
  const cutBefore = { mode: s.mode, cfg: s.cfg, detection: s.detection };
  s.clips = items.map((c) => ({ start: c.start, end: c.end, duration: c.duration ?? c.end - c.start, text: c.text }));
  s.waveforms = items.map((c) => c.wave ?? null);
  s.names = items.map((c) => c.name ?? '');
  s.checked = items.map((c) => Boolean(c.checked));
  s.exportedNames = items.map((c) => c.exported);
  s.ids = items.map((c) => c.id);
  s.hasText = s.clips.some((c) => typeof c.text === 'string' && c.text.trim() !== '');
  if (mode) s.mode = mode;
  if (cfg) s.cfg = cfg;
  // A new cut brings its own findings, and an undo or redo of one those of its clips.
  if (mode) s.detection = detection ?? null;
  if (token) {
    s.token = token;
    s.synced = true;
  } else {
    s.synced = false;
    s.edited = true;
  }
  // An export still running wrote the clips as they were: its names must not land on others.
  s.generation += 1;
  publish('clips', {
    before, cutBefore, label, focus, restoring, recut: Boolean(mode),
  });
}

export function setDuration(seconds) {
  session.duration = Number.isFinite(seconds) && seconds > 0 ? seconds : null;
}

export function setCursor(t) {
  session.cursor = Number.isFinite(t) ? t : null;
  publish('cursor', session.cursor);
}

export function setNaming({ join, prefix }) {
  naming.join = join;
  naming.prefix = prefix;
  publish('naming', naming);
}
