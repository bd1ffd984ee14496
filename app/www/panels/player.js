// Listening to clips: one audio element plays the preview of one clip at a time. Publishes
// 'playback' when a clip starts or stops and 'progress' once a frame while it plays; the list
// shows both. A new cut or leaving the cutting tab stops the clip.
import { $ } from '../dom.js';
import { clipDuration } from '../format.js';
import { publish, session, subscribe } from '../store.js';
import { showError } from './banners.js';

let playing = -1; // index of the clip playing, or -1
let frame = 0;

const audio = () => $('player');

function tick() {
  if (playing < 0) return;
  const a = audio();
  const total = Number.isFinite(a.duration) && a.duration > 0 ? a.duration : clipDuration(session.clips[playing]);
  publish('progress', { index: playing, fraction: total > 0 ? a.currentTime / total : 0 });
  frame = requestAnimationFrame(tick);
}

export function togglePlay(i) {
  if (playing === i) stopPlayback();
  else startPlayback(i);
}

function startPlayback(i) {
  stopPlayback();
  if (!session.token || !session.clips[i]) return;
  playing = i;
  publish('playback', { index: i, playing: true });
  const a = audio();
  a.src = `/api/preview/${encodeURIComponent(session.token)}/${i}`;
  a.play().catch(() => {
    // A failed load reports itself through the element's error event.
  });
  frame = requestAnimationFrame(tick);
}

function stopPlayback() {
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

async function reportFailure() {
  const a = audio();
  if (playing < 0 || !a.getAttribute('src')) return;
  const i = playing;
  const url = a.getAttribute('src');
  stopPlayback();
  // The preview route answers its failures as JSON, which the audio element cannot show.
  let message = `Não foi possível tocar o trecho ${i + 1}.`;
  let kind;
  try {
    const r = await fetch(url, { cache: 'no-store' });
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
  showError(message, { title: `Não foi possível tocar o trecho ${i + 1}`, kind, retry: () => startPlayback(i) });
}

export function initPlayer() {
  const a = audio();
  a.addEventListener('ended', stopPlayback);
  a.addEventListener('error', reportFailure);
  subscribe('session', stopPlayback);
  subscribe('view', (view) => { if (view !== 'cut') stopPlayback(); });
}
