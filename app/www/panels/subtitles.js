// The subtitle tab: a file goes to the transcription service through the subtitle route, comes
// back as cues, and is saved as an SRT file. Its own session, apart from the cutting view's.
import { cancelRequest, errorText, postJson, uploadFile } from '../api.js';
import { $, el } from '../dom.js';
import {
  buildSubtitleCfg, formatDecimal, formatTime, newJobId, parseDecimal, plural, uploadUrl,
} from '../format.js';
import { saveSettings, settings } from '../settings.js';
import { subscribe } from '../store.js';
import { showError } from './banners.js';
import {
  askForFile, chooseFolder, fillLanguages, makeBusy, openFolder, setFieldErrors, showDone, showFile,
} from './forms.js';
import { refreshKeyStatus } from './key-panel.js';

const FIELD_IDS = { target: 'subs-target', min: 'subs-min', max: 'subs-max' };
const subs = { file: null, request: null, token: null, nome: '', cues: [], savedIn: '' };
let busy = null;

export function setSubsFile(file) {
  subs.file = file;
  showFile('subs', file);
  $('subs-submit').focus();
}

async function runSubs() {
  if (subs.request) return;
  if (!subs.file) {
    askForFile('subs');
    return;
  }
  const values = { language: $('subs-lang').value };
  for (const [field, id] of Object.entries(FIELD_IDS)) values[field] = $(id).value;
  const built = buildSubtitleCfg(values);
  setFieldErrors(built.errors || {}, FIELD_IDS);
  if (built.errors) return;
  if ((await refreshKeyStatus()) === false) {
    showError('Chave do Groq não configurada. Informe sua chave no app.', { title: 'Falta a chave de transcrição', kind: 'key' });
    return;
  }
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
  subs.token = reply.token;
  subs.nome = reply.nome || (subs.file ? subs.file.name : '');
  subs.cues = Array.isArray(reply.cues) ? reply.cues : [];
  const last = subs.cues.length ? subs.cues[subs.cues.length - 1].end : 0;
  $('subs-empty').hidden = true;
  $('subs-results').hidden = false;
  $('subs-title').textContent = subs.nome;
  $('subs-summary').textContent = `${plural(subs.cues.length, 'legenda', 'legendas')} · até ${formatTime(last)}`;
  $('srt-done').hidden = true;
  const frag = document.createDocumentFragment();
  subs.cues.forEach((c, i) => {
    frag.append(el('li', { class: 'cue' },
      el('span', { class: 'cue-num', text: String(i + 1) }),
      el('span', { class: 'cue-time', text: `${formatTime(c.start)} → ${formatTime(c.end)}` }),
      el('p', { class: 'cue-text', text: typeof c.text === 'string' ? c.text : '' })));
  });
  $('cue-list').replaceChildren(frag);
  $('srt-submit').focus();
}

function subtitleFormat() {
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
    const f = e.target.files && e.target.files[0];
    if (f) setSubsFile(f);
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
