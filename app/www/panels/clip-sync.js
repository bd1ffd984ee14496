// Sends the clips as shown to the service before they are heard or exported. After an edit the
// service's session still holds the clips as they were cut; the edit route makes a new session
// of the same audio with the edited list, whose token the previews and the export then use, so
// that what is written is always what the page shows.
import { errorText, postJson } from '../api.js';
import { clipsForService, isBars } from '../editing.js';
import {
  clipItems, session, setClips,
} from '../store.js';
import { showError } from './banners.js';

let pending = null;

async function send() {
  // Edits made while the list was on its way are sent again: the reply must match the list.
  for (;;) {
    const generation = session.generation;
    const items = clipItems();
    const reply = await postJson('/api/trechos', { token: session.token, clips: clipsForService(items) });
    if (reply.error) {
      showError(reply.error, { title: 'Não foi possível aplicar as edições', kind: reply.kind });
      return false;
    }
    if (generation !== session.generation) {
      if (!session.token) return false;
      continue;
    }
    const clips = Array.isArray(reply.clips) ? reply.clips : [];
    const waves = Array.isArray(reply.waveforms) ? reply.waveforms : [];
    if (clips.length !== items.length) {
      showError('O serviço devolveu outra lista de trechos. Tente de novo.', { title: 'Não foi possível aplicar as edições' });
      return false;
    }
    setClips(items.map((c, i) => ({
      ...c, duration: clips[i].duration, wave: isBars(waves[i]) ? waves[i] : c.wave,
    })), { token: reply.token });
    return true;
  }
}

// True once the service holds the clips as shown; false (with the reason on a banner) when the
// list could not be sent. Calls made while a send runs share it.
export async function syncClips() {
  if (session.synced || !session.token) return Boolean(session.token);
  if (!pending) {
    pending = send()
      .catch((e) => {
        showError(errorText(e), { title: 'Não foi possível aplicar as edições' });
        return false;
      })
      .finally(() => { pending = null; });
  }
  return pending;
}
