// The cutting form at the side: the file, the mode and its settings, and the upload to the
// processing route. A successful reply becomes the new session (store.startSession).
import { cancelRequest, errorText, uploadFile } from '../api.js';
import { $ } from '../dom.js';
import {
  buildProcessCfg, formatDecimal, newJobId, parseDecimal, uploadUrl,
} from '../format.js';
import { saveSettings, settings } from '../settings.js';
import {
  hasUnsavedEdits, hasUnsavedNames, project, publish, session, startSession, subscribe,
} from '../store.js';
import { showError } from './banners.js';
import {
  addCutFiles, askQueueOrAlone, batchLoaded, runCutBatch,
} from './cut-batch.js';
import { askForFile, fillLanguages, makeBusy, setFieldErrors, showFile } from './forms.js';
import { keyStored, refreshKeyStatus } from './key-panel.js';

const FIELD_IDS = {
  target: 'cut-target', fixedTarget: 'cut-fixed', min: 'cut-min', max: 'cut-max', minPause: 'cut-pause', thresh: 'cut-thresh',
  padding: 'cut-padding',
};
let file = null;
let request = null;
let busy = null;

const form = () => $('cut-form');

function cutMode() {
  return form().querySelector('input[name=mode]:checked')?.value || 'silence';
}

// Shows the fields of the chosen mode, and the missing-key notice when transcription needs it.
function applyModeVisibility() {
  const mode = cutMode();
  for (const node of form().querySelectorAll('[data-modes]')) {
    const modes = node.dataset.modes.split(' ');
    node.hidden = !modes.includes(mode) || (node.hasAttribute('data-needs-key') && keyStored() !== false);
  }
}

// The preset whose target, minimum and maximum the fields hold shows as pressed.
function showPresets() {
  const now = ['cut-target', 'cut-min', 'cut-max'].map((id) => parseDecimal($(id).value));
  for (const b of form().querySelectorAll('.preset')) {
    const on = [b.dataset.target, b.dataset.min, b.dataset.max].every((v, k) => Number(v) === now[k]);
    b.setAttribute('aria-pressed', String(on));
  }
}

function applyPreset(button) {
  $('cut-target').value = formatDecimal(Number(button.dataset.target));
  $('cut-min').value = formatDecimal(Number(button.dataset.min));
  $('cut-max').value = formatDecimal(Number(button.dataset.max));
  // As if typed: the settings are remembered and a cut on view is offered again.
  form().dispatchEvent(new Event('input', { bubbles: true }));
  form().dispatchEvent(new Event('change', { bubbles: true }));
}

export function cutValues() {
  const v = { mode: cutMode(), language: $('cut-lang').value };
  for (const [field, id] of Object.entries(FIELD_IDS)) v[field] = $(id).value;
  return v;
}

// Remembers every setting that reads as a number; a field mid-edit keeps the last good value.
function rememberCutSettings() {
  const v = cutValues();
  settings.cut.mode = v.mode;
  settings.cut.language = v.language;
  for (const field of Object.keys(FIELD_IDS)) {
    const n = parseDecimal(v[field]);
    if (field === 'thresh' && n === null) settings.cut.thresh = null;
    else if (n !== null && !Number.isNaN(n)) settings.cut[field] = n;
  }
  saveSettings();
}

// `chosen`: the user chose it (and a saved project of it may be offered), not the page.
export function setCutFile(f, { chosen = true } = {}) {
  file = f;
  showFile('cut', f);
  $('cut-submit').focus();
  if (chosen) publish('file-chosen', f);
}

// A batch took the drop zone: the file chosen alone before is no longer the one to cut.
export function dropCutFile() {
  file = null;
}

// The same file picked again is another File object.
// Whether two File objects are the same file as far as a page can tell.
export const sameFile = (a, b) => Boolean(a && b) && a.name === b.name && a.size === b.size && a.lastModified === b.lastModified;

export function busyText(mode) {
  return mode === 'whisper' ? 'Transcrevendo…' : mode === 'fixed' ? 'Cortando em blocos…' : 'Procurando as pausas…';
}

// The settings as typed, checked: the processing's record, or null once the fields or the
// missing key say what is wrong.
export async function checkedCutCfg() {
  const built = buildProcessCfg(cutValues());
  setFieldErrors(built.errors || {}, FIELD_IDS);
  if (built.errors) return null;
  if (built.cfg.mode === 'whisper' && (await refreshKeyStatus()) === false) {
    showError('Chave do Groq não configurada. Informe sua chave no app.', { title: 'Falta a chave de transcrição', kind: 'key' });
    return null;
  }
  return built.cfg;
}

// The fields set from a settings record as the processing takes it (a project's), the inverse of
// buildProcessCfg: what the clips on view were cut with shows in the form.
export function fillCutForm(cfg) {
  if (!cfg || typeof cfg !== 'object') return;
  const mode = ['silence', 'fixed', 'whisper'].includes(cfg.mode) ? cfg.mode : 'silence';
  form().querySelector(`input[name=mode][value=${mode}]`).checked = true;
  const put = (id, v) => { if (typeof v === 'number' && Number.isFinite(v)) $(id).value = formatDecimal(v); };
  if (mode === 'fixed') {
    put('cut-fixed', cfg.target_duration);
  } else {
    put('cut-target', cfg.target_duration);
    put('cut-min', cfg.min_duration);
    put('cut-max', cfg.max_duration);
    $('cut-padding').value = typeof cfg.padding === 'number' ? formatDecimal(cfg.padding) : '';
    if (mode === 'silence') {
      put('cut-pause', cfg.min_pause);
      $('cut-thresh').value = typeof cfg.silence_thresh === 'number' ? formatDecimal(cfg.silence_thresh) : '';
    } else if (typeof cfg.whisper_language === 'string') {
      $('cut-lang').value = cfg.whisper_language;
    }
  }
  applyModeVisibility();
  rememberCutSettings();
  form().dispatchEvent(new Event('input', { bubbles: true }));
}

// `cfg`: cut with these settings rather than the form's (a project put back).
export async function runCut({ cfg: given = null, restoring = false } = {}) {
  if (batchLoaded()) {
    runCutBatch();
    return;
  }
  if (request) return;
  if (!file) {
    askForFile('cut');
    return;
  }
  const cfg = given ?? await checkedCutCfg();
  if (!cfg) return;
  const built = { cfg };
  const other = Boolean(session.token) && !sameFile(session.file, file);
  const verb = other ? 'Cortar outro arquivo' : 'Cortar de novo';
  // What is on view and kept in its project stays there when another file is cut, or when its
  // own project is put back: nothing to ask then.
  const kept = project.saved && (other || restoring);
  if (!kept && hasUnsavedEdits() && !window.confirm(`${verb} descarta as edições que você fez nos trechos e ainda não exportou. Continuar?`)) return;
  if (!kept && !hasUnsavedEdits() && hasUnsavedNames() && !window.confirm(`${verb} descarta os nomes que você digitou e ainda não exportou. Continuar?`)) return;
  $('cut-status').textContent = '';

  const sending = file;
  const label = $('cut-submit').querySelector('span');
  busy.upload(0, sending.size);
  const job = newJobId();
  const req = uploadFile(uploadUrl('/api/processar', sending.name, built.cfg, job), sending, {
    onProgress: (sent, total) => busy.upload(sent, total),
    onSent: () => busy.working(busyText(built.cfg.mode), job),
  });
  req.job = job;
  request = req;
  publish('cutting', true);
  label.textContent = 'Cortando…';
  // A failed cut of another file takes nothing away: the clips on view stay, and so does their
  // file in the drop zone; the banner says which file failed, and trying again cuts that one.
  const failed = (message, kind) => {
    const other = Boolean(session.token && session.file) && !sameFile(session.file, sending);
    if (other) setCutFile(session.file, { chosen: false });
    const retry = other ? () => { setCutFile(sending); runCut(); } : runCut;
    showError(message, { title: other ? `Não foi possível cortar ${sending.name}` : 'Não foi possível cortar o áudio', kind, retry });
  };
  try {
    const reply = await req.promise;
    if (reply.cancelado) $('cut-status').textContent = 'Corte cancelado.';
    else if (reply.error) failed(reply.error, reply.kind);
    else startSession(reply, { file: sending, mode: built.cfg.mode, cfg: built.cfg });
  } catch (e) {
    // A cancel is the user's choice, not a failure: what is shown stays.
    if (e.name === 'AbortError') $('cut-status').textContent = 'Corte cancelado.';
    else failed(errorText(e));
  } finally {
    request = null;
    busy.done();
    publish('cutting', false);
  }
}

export function initCutForm() {
  const s = settings.cut;
  const f = form();
  f.querySelector(`input[name=mode][value=${s.mode}]`).checked = true;
  $('cut-target').value = formatDecimal(s.target);
  $('cut-fixed').value = formatDecimal(s.fixedTarget);
  $('cut-min').value = formatDecimal(s.min);
  $('cut-max').value = formatDecimal(s.max);
  $('cut-pause').value = formatDecimal(s.minPause);
  $('cut-thresh').value = formatDecimal(s.thresh);
  $('cut-padding').value = formatDecimal(s.padding);
  fillLanguages($('cut-lang'), s.language);
  applyModeVisibility();
  busy = makeBusy('cut', 'Cortar áudio');

  for (const b of f.querySelectorAll('.preset')) b.addEventListener('click', () => applyPreset(b));
  f.addEventListener('input', showPresets);
  showPresets();
  f.addEventListener('change', (e) => {
    if (e.target.name === 'mode') applyModeVisibility();
    showPresets();
    if (e.target.id !== 'cut-file') rememberCutSettings();
  });
  $('cut-file').addEventListener('change', (e) => {
    const picked = [...(e.target.files || [])];
    // Emptied, so that the same files picked again still make a change.
    e.target.value = '';
    if (picked.length > 1) addCutFiles(picked);
    else if (picked.length && batchLoaded()) askQueueOrAlone(picked[0]).then((a) => { if (a === 'alone') setCutFile(picked[0]); });
    else if (picked.length) setCutFile(picked[0]);
  });
  f.addEventListener('submit', (e) => {
    e.preventDefault();
    runCut();
  });
  $('cut-cancel').addEventListener('click', () => cancelRequest(request));
  subscribe('key', applyModeVisibility);
}
