// Listening to clips: one audio element plays the preview of one clip at a time. Publishes
// 'playback' when a clip starts or stops, and 'progress' and the cursor once a frame while it
// plays; the list and the timeline show them. A clip can start from any point of it (the
// preview route answers range requests), and the selected clips can play one after the other.
// A new cut, an edit or leaving the cutting tab stops the clip.
import { accessCookie, getResponse } from '../api.js';
import { $ } from '../dom.js';
import { clipDuration } from '../format.js';
import {
  publish, selectedIndexes, session, setCursor, subscribe,
} from '../store.js';
import { showError } from './banners.js';
import { syncClips } from './clip-sync.js';

let playing = -1; // index of the clip playing, or -1
let frame = 0;
let queue = null; // the clips still to play in sequence, or null
let starting = 0; // counts the starts asked for, so that a slow sync cannot start a stale one

const audio = () => $('player');

function clipLength(i) {
  const a = audio();
  return Number.isFinite(a.duration) && a.duration > 0 ? a.duration : clipDuration(session.clips[i]);
}

function tick() {
  if (playing < 0) return;
  const a = audio();
  const total = clipLength(playing);
  publish('progress', {
    index: playing, fraction: total > 0 ? a.currentTime / total : 0, time: a.currentTime, duration: total,
  });
  setCursor(session.clips[playing].start + a.currentTime);
  frame = requestAnimationFrame(tick);
}

export function togglePlay(i) {
  if (playing === i) stopPlayback();
  else playAt(i, 0);
}

export const playingIndex = () => playing;

// Plays clip `i` from `fraction` (0 to 1) of its length. A click in the clip that plays moves
// its position instead of starting it again.
export async function playAt(i, fraction = 0, { keepQueue = false } = {}) {
  const f = Math.max(0, Math.min(1, Number(fraction) || 0));
  if (playing === i && session.synced) {
    const a = audio();
    a.currentTime = f * clipLength(i);
    if (a.paused) a.play().catch(() => {});
    return;
  }
  stopPlayback({ keepQueue });
  const ticket = ++starting;
  // The preview is of the service's list: edits go there first. The element sends the cookie
  // instead of the key, so that must be set before its first request.
  if (!(await syncClips()) || ticket !== starting) return;
  await accessCookie();
  if (ticket !== starting) return;
  if (!session.token || !session.clips[i]) return;
  playing = i;
  publish('playback', { index: i, playing: true });
  const a = audio();
  a.src = `/api/preview/${encodeURIComponent(session.token)}/${i}`;
  if (f > 0) a.currentTime = f * clipDuration(session.clips[i]);
  a.play().catch(() => {
    // A failed load reports itself through the element's error event.
  });
  frame = requestAnimationFrame(tick);
}

// Plays the selected clips in the list's order, one after the other.
export function playSequence() {
  const list = selectedIndexes();
  if (!list.length) return;
  queue = list.slice(1);
  publish('sequence', true);
  playAt(list[0], 0, { keepQueue: true });
}

export const sequencePlaying = () => queue !== null;

function endQueue() {
  if (queue === null) return;
  queue = null;
  publish('sequence', false);
}

export function stopPlayback({ keepQueue = false } = {}) {
  starting += 1;
  if (!keepQueue) endQueue();
  if (playing < 0) return;
  const i = playing;
  playing = -1;
  cancelAnimationFrame(frame);
  const a = audio();
  a.pause();
  a.removeAttribute('src');
  a.load();
  publish('playback', { index: i, playing: false });
}

function onEnded() {
  if (queue && queue.length) {
    const next = queue.shift();
    playAt(next, 0, { keepQueue: true });
  } else {
    stopPlayback();
  }
}

async function reportFailure() {
  const a = audio();
  if (playing < 0 || !a.getAttribute('src')) return;
  const i = playing;
  const url = a.getAttribute('src');
  stopPlayback();
  // The preview route answers its failures as JSON, which the audio element cannot show. Asked
  // again with the key, as every request of the page but the element's.
  let message = `Não foi possível tocar o trecho ${i + 1}.`;
  let kind;
  try {
    const r = await getResponse(url);
    if ((r.headers.get('Content-Type') || '').includes('json')) {
      const body = await r.json();
      if (body.error) message = body.error;
      kind = body.kind;
    } else if (r.status === 404) {
      message = 'Este trecho não existe mais no serviço. Corte o arquivo de novo.';
    }
  } catch {
    message = 'O serviço local não respondeu. Tente de novo; se persistir, feche e abra o Marloft.';
  }
  showError(message, { title: `Não foi possível tocar o trecho ${i + 1}`, kind, retry: () => playAt(i, 0) });
}

export function initPlayer() {
  const a = audio();
  a.addEventListener('ended', onEnded);
  a.addEventListener('error', reportFailure);
  subscribe('session', () => stopPlayback());
  // Sending the list changes no clip: what plays goes on playing.
  subscribe('clips', ({ label, restoring }) => { if (label || restoring) stopPlayback(); });
  subscribe('view', (view) => { if (view !== 'cut') stopPlayback(); });
}
