// The subtitle tab: a file goes to the transcription service through the subtitle route, comes
// back as cues, and is saved as an SRT or WebVTT file after asking about a file of that name
// already in the folder. The cues are edited in their list (cue-editor.js) with an undo history,
// kept in the recording's project, and offered back when the same file is chosen again. Its own
// session, apart from the cutting view's.
import { cancelRequest, errorText, postJson, uploadFile } from '../api.js';
import { $, icon } from '../dom.js';
import {
  READING_LIMITS, buildSubtitleCfg, formatDecimal, newJobId, parseDecimal, plural, uploadUrl,
} from '../format.js';
import { createHistory } from '../history.js';
import { whenText } from '../project.js';
import { saveSettings, settings } from '../settings.js';
import { subscribe } from '../store.js';
import { showError } from './banners.js';
import {
  closeEditor, editorIndex, initCueEditor, openEditor, redrawEditor, setCursor as setEditorCursor,
} from './cue-editor.js';
import {
  cueRow, listenToRows, renderAll, renderChange, rowAt,
} from './cue-list.js';
import { cuesUnsaved, flushCues, savedCues, saveCues } from './cue-project.js';
import {
  askForFile, chooseFolder, fillLanguages, makeBusy, openFolder, setFieldErrors, showDone, showFile,
} from './forms.js';
import { refreshKeyStatus } from './key-panel.js';
import { askOverwrite } from './overwrite.js';
import { addSubsFiles, runSubsBatch, subsBatchLoaded } from './subs-batch.js';

const FIELD_IDS = { target: 'subs-target', min: 'subs-min', max: 'subs-max' };
// `source` is the file the cues were made from: they play from it, with no upload. `edited` is
// set once the user changes a cue; the save then sends the cues as shown.
const subs = {
  file: null, request: null, token: null, nome: '', cues: [], savedIn: '', source: null, edited: false,
};
const history = createHistory();
const cuePlayer = { url: '', file: null, playing: -1 };
let busy = null;

export function setSubsFile(file) {
  subs.file = file;
  showFile('subs', file);
  $('subs-submit').focus();
  offerSavedCues(file);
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
  hideResumeOffer();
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
  hideResumeOffer();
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
    else showCues(reply, { source: file });
  } catch (e) {
    if (e.name !== 'AbortError') showError(errorText(e), { title: 'Não foi possível gerar a legenda', retry: runSubs });
  } finally {
    subs.request = null;
    busy.done();
  }
}

// The cues of a recording on view: those of a transcription (`reply` as /api/legenda gives it),
// of a batch's recording or of a project, with the file they play from. `edited`: the cues are
// not the service's as it made them (the save then sends them as shown).
export function showCues(reply, { source = subs.file, edited = false } = {}) {
  stopCue();
  closeEditor({ focus: false });
  hideResumeOffer();
  subs.token = reply.token;
  subs.nome = reply.nome || (source ? source.name : '');
  subs.cues = Array.isArray(reply.cues) ? reply.cues.map((c) => ({ start: c.start, end: c.end, text: typeof c.text === 'string' ? c.text : '' })) : [];
  subs.source = source;
  subs.edited = edited;
  history.clear();
  showHistory();
  $('subs-empty').hidden = true;
  $('subs-results').hidden = false;
  $('subs-title').textContent = subs.nome;
  $('srt-done').hidden = true;
  renderAll(subs.cues);
  $('srt-submit').focus();
}

// ---- edits and their history ----

function showHistory() {
  const undo = $('cue-undo');
  const redo = $('cue-redo');
  undo.disabled = !history.canUndo;
  redo.disabled = !history.canRedo;
  undo.title = history.canUndo ? `Desfazer: ${history.nextUndo.label}` : 'Nada a desfazer';
  redo.title = history.canRedo ? `Refazer: ${history.nextRedo.label}` : 'Nada a refazer';
}

// The cues become `next`: the rows that changed are drawn again, and the recording's project
// keeps them.
function setCues(next) {
  const before = subs.cues;
  subs.cues = next;
  subs.edited = true;
  $('srt-done').hidden = true;
  renderChange(before, next);
  if (subs.source) saveCues(subs.source, next);
}

function edit(next, label) {
  if (next === subs.cues) return;
  stopCue();
  history.push({ label, before: subs.cues, after: next });
  setCues(next);
  showHistory();
}

function undoRedo(redo) {
  const step = redo ? history.redo() : history.undo();
  if (!step) return;
  stopCue();
  const at = editorIndex();
  closeEditor({ focus: false });
  setCues(redo ? step.after : step.before);
  showHistory();
  $('cue-status').textContent = `${redo ? 'Refeito' : 'Desfeito'}: ${step.label}.`;
  if (at >= 0 && at < subs.cues.length) openEditor(at);
}

// ---- the cue player ----

// Cue `i` plays from the local file the user chose, from `from` (its start) to its end.
function playCue(i, from = subs.cues[i].start) {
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
  audio.currentTime = from;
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
  setEditorCursor($('cue-player').currentTime);
}

function markCue(i, on) {
  const button = rowAt(i)?.querySelector('.cue-play');
  if (!button) return;
  button.setAttribute('aria-pressed', String(on));
  button.setAttribute('aria-label', `${on ? 'Parar' : 'Ouvir'} legenda ${i + 1}`);
  button.replaceChildren(icon(on ? 'stop' : 'play'));
}

// The listening cursor put at `t` by a click on the editor's envelope; playing goes on from there.
function seek(t) {
  const audio = $('cue-player');
  if (cuePlayer.playing >= 0) audio.currentTime = t;
  setEditorCursor(t);
}

// ---- coming back to a recording's edited cues ----

let offered = null; // {file, cues}

function hideResumeOffer() {
  offered = null;
  $('subs-resume-offer').hidden = true;
}

async function offerSavedCues(file) {
  hideResumeOffer();
  const saved = await savedCues(file);
  // Another file was chosen meanwhile, or this one is on view already.
  if (!saved || subs.file !== file || subs.source === file) return;
  offered = { file, cues: saved.cues };
  $('subs-resume-text').textContent = `Continuar de onde parou? ${plural(saved.cues.length, 'legenda editada', 'legendas editadas')}, ${whenText(saved.alterado)}. As legendas voltam sem nova transcrição.`;
  $('subs-resume-offer').hidden = false;
}

async function resumeCues() {
  const { file, cues } = offered ?? {};
  hideResumeOffer();
  if (!file) return;
  try {
    const r = await postJson('/api/legenda/editada', { nome: file.name, cues });
    if (r.error) showError(r.error, { title: 'Não foi possível restaurar as legendas' });
    else {
      showCues(r, { source: file, edited: true });
      $('cue-status').textContent = `Legendas restauradas do projeto: ${plural(r.cues.length, 'legenda', 'legendas')}.`;
    }
  } catch (e) {
    showError(errorText(e), { title: 'Não foi possível restaurar as legendas' });
  }
}

// ---- saving ----

// Which answer the folder asks for before the file named after `nomes` is written: {keep} to
// write, or null when the user cancelled or the question could not be asked.
export async function askBeforeSaving(pasta, formato, nomes) {
  let r;
  try {
    r = await postJson('/api/legenda/existentes', { pasta, formato, nomes });
  } catch (e) {
    showError(errorText(e), { title: 'Não foi possível salvar a legenda' });
    return null;
  }
  if (r.error) {
    showError(r.error, { title: 'Não foi possível salvar a legenda', kind: r.kind });
    return null;
  }
  if (!Array.isArray(r.existentes) || !r.existentes.length) return { keep: false };
  const answer = await askOverwrite(r.existentes.map(String));
  if (answer === 'replace') return { keep: false };
  if (answer === 'keep') return { keep: true };
  return null;
}

export function subtitleFormat() {
  return document.querySelector('input[name=subs-format]:checked')?.value || 'srt';
}

async function saveSrt(e) {
  e.preventDefault();
  const submit = $('srt-submit');
  if (submit.disabled || !subs.token) return;
  submit.disabled = true;
  $('srt-done').hidden = true;
  try {
    const pasta = $('srt-folder').value.trim();
    const formato = subtitleFormat();
    const answer = await askBeforeSaving(pasta, formato, [subs.nome]);
    if (!answer) return;
    const r = await postJson('/api/exportar_srt', {
      token: subs.token,
      pasta,
      formato,
      ...(subs.edited ? { cues: subs.cues } : {}),
      ...(answer.keep ? { manter: true } : {}),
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
    if (i < 0) return;
    if (audio.currentTime >= subs.cues[i].end) stopCue();
    else setEditorCursor(audio.currentTime);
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

  initCueEditor({
    cues: () => subs.cues,
    rowAt,
    redrawRow: (i) => {
      const row = rowAt(i);
      if (row && subs.cues[i]) row.replaceWith(cueRow(subs.cues[i], i, cuePlayer.playing === i));
    },
    edit,
    play: playCue,
    seek,
    source: () => subs.source,
  });
  listenToRows({
    play: (i) => (cuePlayer.playing === i ? stopCue() : playCue(i)),
    edit: (i) => openEditor(i),
  });
  $('cue-undo').addEventListener('click', () => undoRedo(false));
  $('cue-redo').addEventListener('click', () => undoRedo(true));
  $('view-subs').addEventListener('keydown', (e) => {
    if (!(e.ctrlKey || e.metaKey) || e.altKey || $('subs-results').hidden) return;
    // A text field keeps its own undo.
    if (e.target.closest('input, textarea, select')) return;
    const key = e.key.toLowerCase();
    if (key === 'z' || key === 'y') {
      e.preventDefault();
      undoRedo(key === 'y' || e.shiftKey);
    }
  });
  window.addEventListener('resize', redrawEditor);
  $('cue-limits').textContent = `Limites: ${READING_LIMITS.chars_per_line} car./linha, ${READING_LIMITS.lines_per_cue} linhas, ${READING_LIMITS.chars_per_second} car/s`;
  $('subs-resume-go').addEventListener('click', resumeCues);
  $('subs-resume-fresh').addEventListener('click', () => {
    hideResumeOffer();
    $('subs-submit').focus();
  });
  // Edited cues not in their project yet: they go before the page closes, or the page asks.
  window.addEventListener('beforeunload', (e) => {
    if (!cuesUnsaved()) return;
    flushCues();
    e.preventDefault();
    e.returnValue = '';
  });
  const canClose = window.marloftCanClose;
  window.marloftCanClose = () => (canClose ? canClose() : true) && !cuesUnsaved();
}
