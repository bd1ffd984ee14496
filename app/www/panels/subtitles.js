// The subtitle tab: a file goes to the transcription service through the subtitle route, comes
// back as cues, and is saved as an SRT file. Its own session, apart from the cutting view's.
import { cancelRequest, errorText, postJson, uploadFile } from '../api.js';
import { $, el, icon } from '../dom.js';
import {
  buildSubtitleCfg, formatDecimal, formatTime, newJobId, parseDecimal, parseTime, plural, uploadUrl,
} from '../format.js';
import { saveSettings, settings } from '../settings.js';
import { subscribe } from '../store.js';
import { showError } from './banners.js';
import {
  askForFile, chooseFolder, fillLanguages, makeBusy, openFolder, setFieldErrors, showDone, showFile,
} from './forms.js';
import { refreshKeyStatus } from './key-panel.js';
import { addSubsFiles, runSubsBatch, subsBatchLoaded } from './subs-batch.js';

const FIELD_IDS = { target: 'subs-target', min: 'subs-min', max: 'subs-max' };
// `source` is the file the cues were made from: they play from it, with no upload. `edited` is
// set once the user changes a cue; the save then sends the cues as shown.
const subs = {
  file: null, request: null, token: null, nome: '', cues: [], savedIn: '', source: null, edited: false,
};
const cuePlayer = { url: '', file: null, playing: -1 };
let busy = null;

export function setSubsFile(file) {
  subs.file = file;
  showFile('subs', file);
  $('subs-submit').focus();
}

// The settings as typed, checked: the subtitle route's record, or null once the fields or the
// missing key say what is wrong.
export async function checkedSubsCfg() {
  const values = { language: $('subs-lang').value };
  for (const [field, id] of Object.entries(FIELD_IDS)) values[field] = $(id).value;
  const built = buildSubtitleCfg(values);
  setFieldErrors(built.errors || {}, FIELD_IDS);
  if (built.errors) return null;
  if ((await refreshKeyStatus()) === false) {
    showError('Chave do Groq não configurada. Informe sua chave no app.', { title: 'Falta a chave de transcrição', kind: 'key' });
    return null;
  }
  return built.cfg;
}

// A batch took the drop zone: the file chosen alone before is no longer the one to send.
export function dropSubsFile() {
  subs.file = null;
}

async function runSubs() {
  if (subsBatchLoaded()) {
    runSubsBatch();
    return;
  }
  if (subs.request) return;
  if (!subs.file) {
    askForFile('subs');
    return;
  }
  const cfg = await checkedSubsCfg();
  if (!cfg) return;
  const built = { cfg };
  const file = subs.file;
  busy.upload(0, file.size);
  $('subs-submit').querySelector('span').textContent = 'Gerando…';
  const job = newJobId();
  const req = uploadFile(uploadUrl('/api/legenda', file.name, built.cfg, job), file, {
    onProgress: (sent, total) => busy.upload(sent, total),
    onSent: () => busy.working('Transcrevendo…', job),
  });
  req.job = job;
  subs.request = req;
  try {
    const reply = await req.promise;
    if (reply.error) showError(reply.error, { title: 'Não foi possível gerar a legenda', kind: reply.kind, retry: runSubs });
    else showCues(reply);
  } catch (e) {
    if (e.name !== 'AbortError') showError(errorText(e), { title: 'Não foi possível gerar a legenda', retry: runSubs });
  } finally {
    subs.request = null;
    busy.done();
  }
}

function showCues(reply) {
  stopCue();
  subs.token = reply.token;
  subs.nome = reply.nome || (subs.file ? subs.file.name : '');
  subs.cues = Array.isArray(reply.cues) ? reply.cues.map((c) => ({ ...c, text: typeof c.text === 'string' ? c.text : '' })) : [];
  subs.source = subs.file;
  subs.edited = false;
  $('subs-empty').hidden = true;
  $('subs-results').hidden = false;
  $('subs-title').textContent = subs.nome;
  $('srt-done').hidden = true;
  renderCues();
  $('srt-submit').focus();
}

function renderCues() {
  const last = subs.cues.length ? subs.cues[subs.cues.length - 1].end : 0;
  $('subs-summary').textContent = `${plural(subs.cues.length, 'legenda', 'legendas')} · até ${formatTime(last)}`;
  const frag = document.createDocumentFragment();
  subs.cues.forEach((c, i) => frag.append(cueRow(c, i)));
  $('cue-list').replaceChildren(frag);
}

function cueRow(c, i) {
  const play = el('button', { type: 'button', class: 'icon-button cue-play', 'aria-label': `Ouvir legenda ${i + 1}`, 'aria-pressed': 'false' }, icon('play'));
  play.addEventListener('click', () => (cuePlayer.playing === i ? stopCue() : playCue(i)));
  const edit = el('button', { type: 'button', class: 'button secondary small cue-edit', text: 'Editar', 'aria-label': `Editar legenda ${i + 1}` });
  edit.addEventListener('click', () => openEditor(i));
  return el('li', { class: 'cue', 'data-index': String(i) },
    el('span', { class: 'cue-num', text: String(i + 1) }),
    el('span', { class: 'cue-time', text: `${formatTime(c.start)} → ${formatTime(c.end)}` }),
    el('p', { class: 'cue-text', text: c.text }),
    el('span', { class: 'cue-actions' }, play, edit));
}

// The row's editor: its times as typed text and its lines in a text box. A change is checked
// against the cue's neighbours before it is taken.
function openEditor(i) {
  const row = $('cue-list').children[i];
  const c = subs.cues[i];
  const start = el('input', { type: 'text', class: 'cue-start', value: formatTime(c.start), 'aria-label': `Início da legenda ${i + 1}`, spellcheck: false });
  const end = el('input', { type: 'text', class: 'cue-end', value: formatTime(c.end), 'aria-label': `Fim da legenda ${i + 1}`, spellcheck: false });
  const text = el('textarea', { class: 'cue-input', rows: 2, value: c.text, 'aria-label': `Texto da legenda ${i + 1}` });
  const problem = el('p', { class: 'err', role: 'alert' });
  const ok = el('button', { type: 'submit', class: 'button primary small', text: 'Aplicar' });
  const cancel = el('button', { type: 'button', class: 'button secondary small', text: 'Cancelar' });
  const form = el('form', { class: 'cue-editor', novalidate: true },
    el('div', { class: 'cue-times' }, start, el('span', { text: '→' }), end), text, problem,
    el('div', { class: 'cue-editor-actions' }, ok, cancel));
  const close = () => {
    row.replaceWith(cueRow(subs.cues[i], i));
    $('cue-list').children[i].querySelector('.cue-edit').focus();
  };
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const from = parseTime(start.value);
    const to = parseTime(end.value);
    const before = subs.cues[i - 1];
    const after = subs.cues[i + 1];
    let message = '';
    if (Number.isNaN(from) || Number.isNaN(to)) message = 'Escreva os tempos como 01:23.4.';
    else if (to <= from) message = 'O fim deve vir depois do início.';
    else if (before && from < before.end) message = `A legenda ${i} só termina em ${formatTime(before.end)}.`;
    else if (after && to > after.start) message = `A legenda ${i + 2} começa em ${formatTime(after.start)}.`;
    if (message) {
      problem.textContent = message;
      return;
    }
    stopCue();
    subs.cues[i] = { start: from, end: to, text: text.value.trim() };
    subs.edited = true;
    $('srt-done').hidden = true;
    close();
    renderSummaryOnly();
  });
  cancel.addEventListener('click', close);
  form.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      close();
    }
  });
  row.replaceChildren(el('span', { class: 'cue-num', text: String(i + 1) }), form);
  text.focus();
}

function renderSummaryOnly() {
  const last = subs.cues.length ? subs.cues[subs.cues.length - 1].end : 0;
  $('subs-summary').textContent = `${plural(subs.cues.length, 'legenda', 'legendas')} · até ${formatTime(last)}`;
}

// A cue plays from the local file the user chose, from its start to its end.
function playCue(i) {
  const audio = $('cue-player');
  if (!subs.source) return;
  stopCue();
  if (cuePlayer.file !== subs.source) {
    if (cuePlayer.url) URL.revokeObjectURL(cuePlayer.url);
    cuePlayer.url = URL.createObjectURL(subs.source);
    cuePlayer.file = subs.source;
    audio.src = cuePlayer.url;
  }
  cuePlayer.playing = i;
  markCue(i, true);
  audio.currentTime = subs.cues[i].start;
  audio.play().catch(() => {
    // A file the browser cannot play reports itself through the element's error event.
  });
}

function stopCue() {
  const i = cuePlayer.playing;
  if (i < 0) return;
  cuePlayer.playing = -1;
  $('cue-player').pause();
  markCue(i, false);
}

function markCue(i, on) {
  const button = $('cue-list').children[i]?.querySelector('.cue-play');
  if (!button) return;
  button.setAttribute('aria-pressed', String(on));
  button.setAttribute('aria-label', `${on ? 'Parar' : 'Ouvir'} legenda ${i + 1}`);
  button.replaceChildren(icon(on ? 'stop' : 'play'));
}

export function subtitleFormat() {
  return document.querySelector('input[name=subs-format]:checked')?.value || 'srt';
}

async function saveSrt(e) {
  e.preventDefault();
  const submit = $('srt-submit');
  if (submit.disabled) return;
  submit.disabled = true;
  $('srt-done').hidden = true;
  try {
    const r = await postJson('/api/exportar_srt', {
      token: subs.token,
      pasta: $('srt-folder').value.trim(),
      formato: subtitleFormat(),
      ...(subs.edited ? { cues: subs.cues } : {}),
    });
    if (r.error) {
      showError(r.error, { title: 'Não foi possível salvar a legenda', kind: r.kind, retry: runSubs });
    } else {
      subs.savedIn = r.pasta;
      showDone('srt', r.pasta, `${r.arquivo} salvo em `);
    }
  } catch (ex) {
    showError(errorText(ex), { title: 'Não foi possível salvar a legenda' });
  } finally {
    submit.disabled = false;
  }
}

export function initSubtitles() {
  const s = settings.subtitles;
  const audio = $('cue-player');
  audio.addEventListener('timeupdate', () => {
    const i = cuePlayer.playing;
    if (i >= 0 && audio.currentTime >= subs.cues[i].end) stopCue();
  });
  audio.addEventListener('ended', stopCue);
  audio.addEventListener('error', () => {
    if (cuePlayer.playing < 0) return;
    stopCue();
    showError('Este navegador não consegue tocar o arquivo escolhido. A legenda ainda pode ser salva.', {
      title: 'Não foi possível tocar a legenda',
    });
  });
  $('subs-target').value = formatDecimal(s.target);
  $('subs-min').value = formatDecimal(s.min);
  $('subs-max').value = formatDecimal(s.max);
  $('srt-folder').value = s.pasta;
  document.querySelector(`input[name=subs-format][value=${s.format}]`).checked = true;
  for (const radio of document.querySelectorAll('input[name=subs-format]')) {
    radio.addEventListener('change', () => {
      settings.subtitles.format = subtitleFormat();
      saveSettings();
    });
  }
  fillLanguages($('subs-lang'), s.language);
  busy = makeBusy('subs', 'Gerar legenda');

  const form = $('subs-form');
  form.addEventListener('change', (e) => {
    if (e.target.id === 'subs-file') return;
    settings.subtitles.language = $('subs-lang').value;
    for (const [field, id] of Object.entries(FIELD_IDS)) {
      const n = parseDecimal($(id).value);
      if (n !== null && !Number.isNaN(n) && n > 0) settings.subtitles[field] = n;
    }
    saveSettings();
  });
  $('subs-file').addEventListener('change', (e) => {
    const picked = [...(e.target.files || [])];
    // Emptied, so that the same files picked again still make a change.
    e.target.value = '';
    if (picked.length > 1 || (picked.length && subsBatchLoaded())) addSubsFiles(picked);
    else if (picked.length) setSubsFile(picked[0]);
  });
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    runSubs();
  });
  $('subs-cancel').addEventListener('click', () => cancelRequest(subs.request));
  subscribe('key', (stored) => {
    for (const node of form.querySelectorAll('[data-needs-key]')) node.hidden = stored !== false;
  });

  $('srt-folder').addEventListener('input', () => {
    settings.subtitles.pasta = $('srt-folder').value.trim();
    saveSettings();
  });
  $('srt-choose').addEventListener('click', () => chooseFolder($('srt-folder'), $('srt-choose')));
  $('srt-open').addEventListener('click', () => openFolder(subs.savedIn));
  $('srt-form').addEventListener('submit', saveSrt);
}
