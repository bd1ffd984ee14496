// Cutting the same audio again when a setting changes: once a file is cut, a change to the
// cutting settings shows, above the cut button, an offer to cut again at once through the
// re-cut route, which takes the audio the service already holds (no upload). Clips that stay
// mostly where they were keep their names and choices (editing.js, carryOver); the new list is
// an edit like any other, so undo brings the previous one back.
import { cancelRequest, errorText, postJson, watchJob } from '../api.js';
import { $ } from '../dom.js';
import { carryOver } from '../editing.js';
import { buildProcessCfg, jobProgressText, newJobId } from '../format.js';
import {
  clipItems, session, setClips, subscribe,
} from '../store.js';
import { showError } from './banners.js';
import { cutValues } from './cut-form.js';

let running = null; // {job, abort()}
let shownCfg = ''; // the settings the clips on view were cut with, as JSON text
let cutting = false; // a file is being cut: the clips on view are about to give way

const MODE_NAMES = { silence: 'pausas', fixed: 'duração fixa', whisper: 'transcrição' };

// Lets the page draw and take input before the next step: a reply of thousands of clips is
// taken in, then shown, in tasks of their own. Always true.
const yieldToPage = () => new Promise((done) => { setTimeout(() => done(true), 0); });

// The settings as typed, when they read as valid; null otherwise.
function typedCfg() {
  const built = buildProcessCfg(cutValues());
  return built.cfg ?? null;
}

function showOffer() {
  const box = $('recut');
  if (running) return;
  const cfg = session.token && !cutting ? typedCfg() : null;
  const changed = Boolean(cfg) && JSON.stringify(cfg) !== shownCfg;
  box.hidden = !changed;
  $('recut-status').textContent = '';
}

async function runRecut() {
  const cfg = typedCfg();
  if (!cfg || !session.token || running) return;
  const job = newJobId();
  // The re-cut is a JSON request: cancelling it is the cancel route's work alone.
  running = { job, abort() {} };
  const button = $('recut-run');
  const status = $('recut-status');
  button.disabled = true;
  $('recut-cancel').hidden = false;
  status.textContent = 'Recortando…';
  const stopWatching = watchJob(job, (p) => {
    const { pct, left } = jobProgressText(p);
    status.textContent = left ? `Recortando… ${pct}% · ${left}` : `Recortando… ${pct}%`;
  });
  const generation = session.generation;
  const token = session.token;
  try {
    const reply = await postJson(`/api/recortar?job=${encodeURIComponent(job)}`, { token, cfg });
    if (reply.cancelado) {
      status.textContent = '';
    } else if (reply.error) {
      showError(reply.error, { title: 'Não foi possível recortar', kind: reply.kind, retry: runRecut });
    } else if (session.token && generation === session.generation && await yieldToPage()
        && generation === session.generation) {
      const items = carryOver(clipItems(), Array.isArray(reply.clips) ? reply.clips : [], reply.waveforms);
      shownCfg = JSON.stringify(cfg);
      setClips(items, {
        label: `recortar por ${MODE_NAMES[cfg.mode] || cfg.mode}`, focus: 0, token: reply.token, mode: cfg.mode, cfg,
        detection: reply.deteccao,
      });
      const kept = items.filter((c) => c.name).length;
      $('edit-status').textContent = `Recortado: ${items.length} trechos${kept ? `; ${kept} mantiveram o nome` : ''}. Ctrl+Z volta aos anteriores.`;
    } else {
      // The list changed while the service worked: its answer is of a list no longer shown.
      showError('Os trechos mudaram enquanto o recorte era feito. Recorte de novo.', { title: 'Recorte descartado' });
    }
  } catch (e) {
    showError(errorText(e), { title: 'Não foi possível recortar', retry: runRecut });
  } finally {
    stopWatching();
    running = null;
    button.disabled = false;
    $('recut-cancel').hidden = true;
    showOffer();
  }
}

export function initRecut() {
  const form = $('cut-form');
  form.addEventListener('input', showOffer);
  form.addEventListener('change', showOffer);
  $('recut-run').addEventListener('click', runRecut);
  $('recut-cancel').addEventListener('click', () => {
    if (running) cancelRequest(running);
  });
  // A new session, or an undo or redo of a new cut, changes the settings of the clips on view.
  const showCut = () => {
    shownCfg = session.cfg ? JSON.stringify(session.cfg) : '';
    showOffer();
  };
  subscribe('session', showCut);
  subscribe('clips', showCut);
  subscribe('cutting', (on) => {
    cutting = on;
    showOffer();
  });
}
