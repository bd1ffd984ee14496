// Editing the clips from the list and the edit bar: split the current clip at the cursor, join
// it with the next one, delete it, move its edges from the keyboard; play the selected clips in
// sequence, and the time of the clip that plays. Each edit goes through store.setClips with a
// label, which makes it a step of the edit history. The bounds changed by an edit get their
// envelope from the service's overview of the audio.
import { getJson } from '../api.js';
import { $ } from '../dom.js';
import {
  clipAt, mergeWithNext, moveEdge, removeAt, splitAt,
} from '../editing.js';
import { formatTime } from '../format.js';
import {
  clipItems, indexOfId, session, setClips, subscribe,
} from '../store.js';
import { playSequence, sequencePlaying, stopPlayback } from './player.js';

// Alt+arrow moves an edge this far; with Ctrl as well, ten times as far.
const STEP = 0.1;

let active = 0; // the list's current row: the clip the edit bar acts on
let envelopeGeneration = 0;

function say(text) {
  $('edit-status').textContent = text;
}

// The end of the audio, when the timeline has learnt it; edges never go past it.
const audioEnd = () => (Number.isFinite(session.duration) ? session.duration : Infinity);

export function splitCurrent() {
  const i = active;
  const c = session.clips[i];
  if (!c) return;
  const t = session.cursor;
  if (t === null || clipAt(clipItems(), t) !== i) {
    say(`O cursor não está no trecho ${i + 1}: toque o trecho ou clique nele na linha do tempo, e divida onde quiser.`);
    return;
  }
  const items = splitAt(clipItems(), i, t);
  if (!items) {
    say(`O cursor está perto demais da borda do trecho ${i + 1} para dividir.`);
    return;
  }
  setClips(items, { label: `dividir o trecho ${i + 1}`, focus: i + 1 });
  say(`Trecho ${i + 1} dividido em ${formatTime(t)}.`);
}

export function mergeCurrent() {
  const i = active;
  const items = mergeWithNext(clipItems(), i);
  if (!items) {
    say(session.clips.length ? 'O último trecho não tem um próximo para juntar.' : '');
    return;
  }
  setClips(items, { label: `juntar os trechos ${i + 1} e ${i + 2}`, focus: i });
  say(`Trechos ${i + 1} e ${i + 2} juntados.`);
}

export function deleteCurrent() {
  const i = active;
  const items = removeAt(clipItems(), i);
  if (!items) return;
  setClips(items, { label: `excluir o trecho ${i + 1}`, focus: Math.min(i, items.length - 1) });
  say(`Trecho ${i + 1} excluído. Ctrl+Z desfaz.`);
}

// Moves an edge of clip `i` by `delta` seconds, as far as its neighbour lets it.
function nudge(i, edge, delta) {
  const before = session.clips[i];
  const items = moveEdge(clipItems(), i, edge, before[edge] + delta, audioEnd());
  if (items[i][edge] === before[edge]) {
    say(`O ${edge === 'start' ? 'início' : 'fim'} do trecho ${i + 1} não pode ir além.`);
    return;
  }
  setClips(items, { label: `mover o ${edge === 'start' ? 'início' : 'fim'} do trecho ${i + 1}`, focus: i });
  say(`Trecho ${i + 1}: de ${formatTime(items[i].start)} a ${formatTime(items[i].end)}.`);
}

function onListKeydown(e) {
  const row = e.target.closest('.clip');
  // Keys typed in a name field are its text.
  if (!row || e.target !== row || e.metaKey) return;
  const i = Number(row.dataset.index);
  active = i;
  const key = e.key;
  if (e.altKey && (key === 'ArrowLeft' || key === 'ArrowRight')) {
    nudge(i, e.shiftKey ? 'end' : 'start', (key === 'ArrowLeft' ? -STEP : STEP) * (e.ctrlKey ? 10 : 1));
  } else if (e.altKey || e.ctrlKey) {
    return;
  } else if (key === 's' || key === 'S') {
    splitCurrent();
  } else if (key === 'm' || key === 'M') {
    mergeCurrent();
  } else if (key === 'Delete' || key === 'Backspace') {
    deleteCurrent();
  } else {
    return;
  }
  e.preventDefault();
}

// Bounds changed by an edit have no envelope yet: the overview route measures each at the list's
// 40 bars. One redraw of the list for all of them; a later edit makes the answers stale.
async function fillEnvelopes() {
  const wanted = session.clips.filter((c) => !c.wave).map((c) => ({ id: c.id, start: c.start, end: c.end }));
  if (!wanted.length || !session.token) return;
  const generation = ++envelopeGeneration;
  const token = session.token;
  const bars = await Promise.all(wanted.map(async (w) => {
    try {
      const r = await getJson(`/api/visao_geral?token=${encodeURIComponent(token)}&inicio=${w.start}&fim=${w.end}&barras=40`);
      return Array.isArray(r.bars) ? r.bars : null;
    } catch {
      return null; // the row keeps its flat envelope; listening or exporting measures it again
    }
  }));
  if (generation !== envelopeGeneration) return;
  const items = clipItems().slice();
  let changed = false;
  wanted.forEach((w, k) => {
    const i = indexOfId(w.id);
    if (i >= 0 && bars[k] && !items[i].wave && items[i].start === w.start && items[i].end === w.end) {
      items[i] = { ...items[i], wave: bars[k] };
      changed = true;
    }
  });
  // Not an edit: no label, and the service's session is no nearer to the list than before.
  if (changed && !session.synced) setClips(items, {});
}

function showSequence(on) {
  const b = $('play-sequence');
  b.setAttribute('aria-pressed', String(on));
  b.textContent = on ? 'Parar sequência' : 'Tocar em sequência';
}

function showButtons() {
  const count = session.clips.length;
  $('edit-split').disabled = count === 0;
  $('edit-merge').disabled = active >= count - 1;
  $('edit-delete').disabled = count === 0;
  $('play-sequence').disabled = count === 0 && !sequencePlaying();
}

export function initEditor() {
  $('clip-list').addEventListener('keydown', onListKeydown);
  $('edit-split').addEventListener('click', splitCurrent);
  $('edit-merge').addEventListener('click', mergeCurrent);
  $('edit-delete').addEventListener('click', deleteCurrent);
  $('play-sequence').addEventListener('click', () => {
    if (sequencePlaying()) stopPlayback();
    else if (!session.clips.some((c) => c.checked)) say('Selecione os trechos a tocar em sequência.');
    else playSequence();
  });
  subscribe('active', ({ index }) => {
    active = index;
    showButtons();
  });
  subscribe('session', () => {
    active = 0;
    envelopeGeneration += 1;
    say('');
    showButtons();
  });
  subscribe('clips', ({ focus }) => {
    if (focus >= 0) active = focus;
    active = Math.max(0, Math.min(active, session.clips.length - 1));
    showButtons();
    if (session.clips.some((c) => !c.wave)) fillEnvelopes();
  });
  subscribe('sequence', showSequence);
  subscribe('progress', ({ time, duration }) => {
    $('play-time').textContent = `${formatTime(time)} / ${formatTime(duration)}`;
  });
  subscribe('playback', ({ playing }) => { if (!playing) $('play-time').textContent = ''; });
  showButtons();
}
