// The page: wiring of the two views (cutting, subtitles), the key panel, the error banners and
// the error log. Texts that come from the service are always set as text, never as markup.
import {
  BITRATES, buildExportRequest, buildProcessCfg, buildSubtitleCfg,
  effectivePrefix, formatBytes, formatDecimal, formatElapsed, formatTime, generatedName,
  mergeSettings, openedFileFromHash, parseDecimal, plural, uploadUrl,
} from './format.js';
import { ServiceError, fetchOpenedFile, getJson, postJson, uploadFile } from './api.js';

const $ = (id) => document.getElementById(id);
const SVG_NS = 'http://www.w3.org/2000/svg';
const STORE_KEY = 'marloft.settings';
const LANGUAGES = [
  ['', 'Automático'], ['pt', 'Português'], ['en', 'Inglês'], ['es', 'Espanhol'],
  ['fr', 'Francês'], ['it', 'Italiano'], ['de', 'Alemão'], ['nl', 'Holandês'],
  ['pl', 'Polonês'], ['ru', 'Russo'], ['tr', 'Turco'], ['ar', 'Árabe'], ['hi', 'Híndi'],
  ['ja', 'Japonês'], ['ko', 'Coreano'], ['zh', 'Chinês'],
];
const MODE_NAMES = { silence: 'Pausas', fixed: 'Duração fixa', whisper: 'Transcrição' };
const WAVE_W = 160;
const WAVE_H = 32;

// ---- settings kept between runs ------------------------------------------------------------
const settings = loadSettings();

function loadSettings() {
  try {
    return mergeSettings(JSON.parse(localStorage.getItem(STORE_KEY)));
  } catch {
    return mergeSettings(null);
  }
}

function saveSettings() {
  try {
    localStorage.setItem(STORE_KEY, JSON.stringify(settings));
  } catch {
    // Private mode or a full store: the settings then last for this run only.
  }
}

// ---- small DOM helpers ---------------------------------------------------------------------
function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'class') node.className = v;
    else if (k === 'text') node.textContent = v;
    else if (k.startsWith('aria-') || k.startsWith('data-')) node.setAttribute(k, v);
    else node[k] = v;
  }
  for (const c of children) if (c) node.append(c);
  return node;
}

function icon(name, cls = 'icon') {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('class', cls);
  svg.setAttribute('aria-hidden', 'true');
  const use = document.createElementNS(SVG_NS, 'use');
  use.setAttribute('href', `#i-${name}`);
  svg.append(use);
  return svg;
}

// ---- error banners -------------------------------------------------------------------------
const banners = $('banners');

// What the user can do about a failure, by the kind the service gives beside its message.
function actionFor(kind, retry) {
  if (kind === 'key') return { label: 'Informar chave', run: openKeyDialog };
  if (kind === 'session_expired' && retry) return { label: 'Fazer de novo', run: retry };
  if (kind === 'no_connection' && retry) return { label: 'Tentar de novo', run: retry };
  if (kind === 'failure') return { label: 'Ver registro de erros', run: () => setLogOpen(true) };
  return null;
}

// Shows a banner that stays until the user closes it. The same message twice is counted on the
// banner already shown instead of stacking copies.
function showError(message, { title = 'Algo deu errado', kind, retry, action } = {}) {
  const text = String(message || 'Erro desconhecido.');
  for (const b of banners.children) {
    if (b.dataset.message === text && b.dataset.title === title) {
      const n = Number(b.dataset.count || 1) + 1;
      b.dataset.count = String(n);
      b.querySelector('.banner-count').textContent = `×${n}`;
      return b;
    }
  }
  const act = action || actionFor(kind, retry);
  const close = el('button', { type: 'button', class: 'icon-button', 'aria-label': 'Fechar aviso', title: 'Fechar' }, icon('close'));
  const banner = el('div', { class: 'banner', role: 'alert', 'data-message': text, 'data-title': title },
    icon('alert', 'icon banner-icon'),
    el('div', { class: 'banner-body' },
      el('p', { class: 'banner-title' }, el('span', { text: title }), el('span', { class: 'banner-count' })),
      el('p', { class: 'banner-text', text })),
  );
  const actions = el('div', { class: 'banner-actions' });
  if (act) {
    const b = el('button', { type: 'button', class: 'button secondary small', text: act.label });
    b.addEventListener('click', () => {
      banner.remove();
      act.run();
    });
    actions.append(b);
  }
  actions.append(close);
  banner.append(actions);
  close.addEventListener('click', () => {
    const next = banner.nextElementSibling || banner.previousElementSibling;
    banner.remove();
    if (next) next.querySelector('.icon-button')?.focus();
  });
  banners.append(banner);
  return banner;
}

function errorText(e) {
  return e instanceof ServiceError ? e.message : `Erro inesperado: ${e && e.message ? e.message : e}`;
}

// ---- tabs ----------------------------------------------------------------------------------
const tabs = [$('tab-cut'), $('tab-subs')];

function selectTab(tab, focus = false) {
  for (const t of tabs) {
    const on = t === tab;
    t.setAttribute('aria-selected', String(on));
    t.tabIndex = on ? 0 : -1;
    $(t.getAttribute('aria-controls')).hidden = !on;
  }
  if (focus) tab.focus();
  if (tab !== tabs[0]) stopPlayback();
}

for (const t of tabs) {
  t.addEventListener('click', () => selectTab(t));
  t.addEventListener('keydown', (e) => {
    const i = tabs.indexOf(t);
    let next = null;
    if (e.key === 'ArrowRight') next = tabs[(i + 1) % tabs.length];
    else if (e.key === 'ArrowLeft') next = tabs[(i - 1 + tabs.length) % tabs.length];
    else if (e.key === 'Home') next = tabs[0];
    else if (e.key === 'End') next = tabs[tabs.length - 1];
    if (next) {
      e.preventDefault();
      selectTab(next, true);
    }
  });
}

const activeView = () => (tabs[0].getAttribute('aria-selected') === 'true' ? 'cut' : 'subs');

// ---- transcription key ---------------------------------------------------------------------
let keyStored = null; // true, false, or null while unknown

function setKeyState(value) {
  keyStored = value;
  $('key-dot').dataset.state = value === true ? 'ok' : value === false ? 'missing' : 'unknown';
  $('key-chip-text').textContent = value === true ? 'Chave salva'
    : value === false ? 'Sem chave de transcrição' : 'Chave: sem resposta';
  $('key-state').textContent = value === true
    ? 'Uma chave está salva. Salvar outra substitui a atual.'
    : value === false ? 'Nenhuma chave está salva.' : 'Não foi possível saber se há uma chave salva.';
  applyModeVisibility();
}

async function refreshKeyStatus() {
  try {
    const r = await getJson('/api/groq/status');
    setKeyState(typeof r.chave === 'boolean' ? r.chave : null);
  } catch {
    setKeyState(null);
  }
  return keyStored;
}

const keyDialog = $('key-dialog');
let focusBeforeDialog = null;

function openKeyDialog() {
  $('key-err').textContent = '';
  $('key-input').value = '';
  if (!keyDialog.open) {
    focusBeforeDialog = document.activeElement;
    keyDialog.showModal();
  }
  $('key-input').focus();
  refreshKeyStatus();
}

$('key-open').addEventListener('click', openKeyDialog);
// Older engines leave the focus on the page's body when a dialog closes.
keyDialog.addEventListener('close', () => {
  $('key-input').value = '';
  if (focusBeforeDialog && focusBeforeDialog.isConnected) focusBeforeDialog.focus();
});
$('key-close').addEventListener('click', () => keyDialog.close());
for (const b of document.querySelectorAll('[data-open-key]')) b.addEventListener('click', openKeyDialog);

$('key-form').addEventListener('submit', async (e) => {
  e.preventDefault();
  const input = $('key-input');
  const value = input.value.trim();
  const err = $('key-err');
  err.textContent = '';
  if (!value) {
    err.textContent = 'Cole a chave no campo antes de salvar.';
    input.focus();
    return;
  }
  const save = $('key-save');
  save.disabled = true;
  try {
    const r = await postJson('/api/groq/set', { chave: value });
    if (r.error) {
      err.textContent = `Não foi possível salvar a chave: ${r.error}`;
    } else {
      input.value = '';
      await refreshKeyStatus();
      $('key-state').textContent = r.chave ? 'Chave salva. A transcrição já pode ser usada.' : 'Nenhuma chave foi salva.';
    }
  } catch (ex) {
    err.textContent = errorText(ex);
  } finally {
    save.disabled = false;
  }
});

// ---- error log panel -----------------------------------------------------------------------
async function loadLog() {
  const pre = $('log-text');
  pre.textContent = 'Carregando…';
  try {
    const r = await getJson('/api/erros_srv');
    pre.textContent = typeof r.erros === 'string' ? r.erros : '(sem erros)';
    pre.scrollTop = pre.scrollHeight;
  } catch (e) {
    pre.textContent = errorText(e);
  }
}

function setLogOpen(open) {
  $('log-panel').hidden = !open;
  $('log-toggle').setAttribute('aria-expanded', String(open));
  if (open) loadLog();
}

$('log-toggle').addEventListener('click', () => setLogOpen($('log-panel').hidden));
$('log-refresh').addEventListener('click', loadLog);

// ---- shared: files, busy states, folders -----------------------------------------------------
function showFile(prefix, file) {
  $(`${prefix}-drop`).dataset.empty = 'false';
  $(`${prefix}-file-name`).textContent = file.name;
  $(`${prefix}-file-info`).textContent = formatBytes(file.size);
}

// The busy area under a form's button: a real progress bar while the bytes go out, then a
// running clock while the service works.
function makeBusy(prefix, submitLabel) {
  const box = $(`${prefix}-busy`);
  const label = $(`${prefix}-busy-label`);
  const time = $(`${prefix}-busy-time`);
  const bar = $(`${prefix}-progress`);
  const submit = $(`${prefix}-submit`);
  let timer = 0;
  return {
    upload(sent, total) {
      box.hidden = false;
      submit.disabled = true;
      const pct = total > 0 ? Math.min(100, (sent / total) * 100) : 0;
      bar.value = pct;
      label.textContent = `Enviando… ${Math.floor(pct)}%`;
      time.textContent = `${formatBytes(sent)} de ${formatBytes(total)}`;
    },
    working(text) {
      box.hidden = false;
      submit.disabled = true;
      bar.removeAttribute('value');
      label.textContent = text;
      const t0 = performance.now();
      time.textContent = formatElapsed(0);
      clearInterval(timer);
      timer = setInterval(() => { time.textContent = formatElapsed(performance.now() - t0); }, 250);
    },
    done() {
      clearInterval(timer);
      box.hidden = true;
      submit.disabled = false;
      submit.querySelector('span').textContent = submitLabel;
    },
  };
}

async function chooseFolder(input, button) {
  button.disabled = true;
  try {
    const r = await postJson('/api/pasta');
    if (r.pasta === null || typeof r.pasta !== 'string') {
      showError('O seletor de pastas não está disponível aqui. Digite o caminho da pasta no campo.', {
        title: 'Seletor de pastas indisponível',
        action: { label: 'Digitar caminho', run: () => input.focus() },
      });
    } else if (r.pasta !== '') {
      input.value = r.pasta;
      // As if typed: the folder is remembered like one the user wrote.
      input.dispatchEvent(new Event('input', { bubbles: true }));
      input.dispatchEvent(new Event('change', { bubbles: true }));
    }
  } catch (e) {
    showError(errorText(e), { title: 'Não foi possível abrir o seletor de pastas' });
  } finally {
    button.disabled = false;
  }
}

async function openFolder(pasta) {
  try {
    const r = await postJson('/api/abrir', { pasta });
    if (r.ok !== true) showError(`Não foi possível abrir a pasta ${pasta}.`, { title: 'Abrir pasta' });
  } catch (e) {
    showError(errorText(e), { title: 'Abrir pasta' });
  }
}

function fillLanguages(select, value) {
  for (const [code, name] of LANGUAGES) select.append(el('option', { value: code, text: name }));
  select.value = LANGUAGES.some(([c]) => c === value) ? value : '';
}

function setFieldErrors(errors, ids) {
  let first = null;
  for (const [field, id] of Object.entries(ids)) {
    const input = $(id);
    const msg = errors[field] || '';
    input.setAttribute('aria-invalid', msg ? 'true' : 'false');
    const errEl = $(`${id}-err`);
    if (errEl) errEl.textContent = msg;
    if (msg && !first && !input.closest('[hidden]')) first = input;
  }
  if (first) first.focus();
}

// ---- cutting -------------------------------------------------------------------------------
const cutForm = $('cut-form');
const cutIds = { target: 'cut-target', fixedTarget: 'cut-fixed', min: 'cut-min', max: 'cut-max', minPause: 'cut-pause', thresh: 'cut-thresh' };
const cutBusy = makeBusy('cut', 'Cortar áudio');
const cut = {
  file: null,
  request: null,
  token: null,
  nome: '',
  clips: [],
  waveforms: [],
  checked: [],
  names: [],
  active: 0,
  hasText: false,
  waveScale: 1,
  generation: 0,
  lastExport: null,
};

function cutMode() {
  return cutForm.querySelector('input[name=mode]:checked')?.value || 'silence';
}

function applyModeVisibility() {
  const mode = cutMode();
  for (const node of cutForm.querySelectorAll('[data-modes]')) {
    const modes = node.dataset.modes.split(' ');
    node.hidden = !modes.includes(mode) || (node.hasAttribute('data-needs-key') && keyStored !== false);
  }
  for (const node of $('subs-form').querySelectorAll('[data-needs-key]')) node.hidden = keyStored !== false;
}

function initCutForm() {
  const s = settings.cut;
  cutForm.querySelector(`input[name=mode][value=${s.mode}]`).checked = true;
  $('cut-target').value = formatDecimal(s.target);
  $('cut-fixed').value = formatDecimal(s.fixedTarget);
  $('cut-min').value = formatDecimal(s.min);
  $('cut-max').value = formatDecimal(s.max);
  $('cut-pause').value = formatDecimal(s.minPause);
  $('cut-thresh').value = formatDecimal(s.thresh);
  fillLanguages($('cut-lang'), s.language);
  applyModeVisibility();
}

function cutValues() {
  const v = { mode: cutMode(), language: $('cut-lang').value };
  for (const [field, id] of Object.entries(cutIds)) v[field] = $(id).value;
  return v;
}

// Remembers every setting that reads as a number; a field mid-edit keeps the last good value.
function rememberCutSettings() {
  const v = cutValues();
  settings.cut.mode = v.mode;
  settings.cut.language = v.language;
  for (const field of Object.keys(cutIds)) {
    const n = parseDecimal(v[field]);
    if (field === 'thresh' && n === null) settings.cut.thresh = null;
    else if (n !== null && !Number.isNaN(n)) settings.cut[field] = n;
  }
  saveSettings();
}

cutForm.addEventListener('change', (e) => {
  if (e.target.name === 'mode') applyModeVisibility();
  if (e.target.id !== 'cut-file') rememberCutSettings();
});

$('cut-file').addEventListener('change', (e) => {
  const f = e.target.files && e.target.files[0];
  if (f) setCutFile(f);
});

function setCutFile(file) {
  cut.file = file;
  showFile('cut', file);
  $('cut-submit').focus();
}

function busyText(mode) {
  return mode === 'whisper' ? 'Transcrevendo…' : mode === 'fixed' ? 'Cortando em blocos…' : 'Procurando as pausas…';
}

function hasUnsavedNames() {
  return cut.names.some((n) => n && n.trim()) && cut.lastExport !== cut.generation;
}

async function runCut() {
  if (cut.request) return;
  if (!cut.file) {
    const drop = $('cut-drop');
    drop.classList.remove('shake');
    void drop.offsetWidth;
    drop.classList.add('shake');
    $('cut-file-info').textContent = 'Escolha um arquivo de áudio primeiro.';
    drop.querySelector('label').focus();
    return;
  }
  const values = cutValues();
  const built = buildProcessCfg(values);
  setFieldErrors(built.errors || {}, cutIds);
  if (built.errors) return;
  if (built.cfg.mode === 'whisper' && (await refreshKeyStatus()) === false) {
    showError('Chave do Groq não configurada. Informe sua chave no app.', { title: 'Falta a chave de transcrição', kind: 'key' });
    return;
  }
  if (hasUnsavedNames() && !window.confirm('Cortar de novo descarta os nomes que você digitou. Continuar?')) return;

  const file = cut.file;
  const label = $('cut-submit').querySelector('span');
  cutBusy.upload(0, file.size);
  const req = uploadFile(uploadUrl('/api/processar', file.name, built.cfg), file, {
    onProgress: (sent, total) => cutBusy.upload(sent, total),
    onSent: () => cutBusy.working(busyText(built.cfg.mode)),
  });
  cut.request = req;
  label.textContent = 'Cortando…';
  try {
    const reply = await req.promise;
    if (reply.error) showError(reply.error, { title: 'Não foi possível cortar o áudio', kind: reply.kind, retry: runCut });
    else showClips(reply, built.cfg.mode);
  } catch (e) {
    if (e.name !== 'AbortError') showError(errorText(e), { title: 'Não foi possível cortar o áudio', retry: runCut });
  } finally {
    cut.request = null;
    cutBusy.done();
  }
}

cutForm.addEventListener('submit', (e) => {
  e.preventDefault();
  runCut();
});
$('cut-cancel').addEventListener('click', () => cut.request && cut.request.abort());

function showClips(reply, mode) {
  stopPlayback();
  cut.generation += 1;
  cut.token = reply.token;
  cut.nome = reply.nome || (cut.file ? cut.file.name : '');
  cut.clips = Array.isArray(reply.clips) ? reply.clips : [];
  cut.waveforms = Array.isArray(reply.waveforms) ? reply.waveforms : [];
  cut.checked = cut.clips.map(() => true);
  cut.names = cut.clips.map(() => '');
  cut.active = 0;
  cut.hasText = cut.clips.some((c) => typeof c.text === 'string' && c.text.trim() !== '');
  const total = cut.clips.reduce((sum, c) => sum + clipDuration(c), 0);
  // Envelopes are absolute peaks, so a quiet recording would show as flat lines; the loudest
  // bar of the file is drawn at full height instead (and near-silence is not blown up).
  const peak = Math.max(0, ...cut.waveforms.flat().map((v) => Number(v) || 0));
  cut.waveScale = 1 / Math.max(peak, 0.05);

  $('cut-empty').hidden = true;
  $('cut-results').hidden = false;
  $('cut-title').textContent = cut.nome;
  $('cut-summary').textContent = `${plural(cut.clips.length, 'trecho', 'trechos')} · ${formatTime(total)} no total · ${MODE_NAMES[mode] || ''}`;
  $('srt-toggle').hidden = !cut.hasText;
  $('export-done').hidden = true;
  $('no-clips').hidden = cut.clips.length > 0;
  $('export-form').hidden = cut.clips.length === 0;
  $('cut-results').querySelector('.toolbar').hidden = cut.clips.length === 0;
  renderClips();
  updateSelection();
  const first = $('clip-list').firstElementChild;
  if (first) first.focus();
}

function clipDuration(c) {
  return Number.isFinite(c.duration) ? c.duration : (c.end - c.start);
}

// The 40-bar envelope as two layers of the same bars: the second, clipped to the progress,
// shows how far the clip has played. Each layer is one path (a long list of clips would
// otherwise carry tens of thousands of elements, and every restyle would walk them all).
function waveSvg(values, id, scale = 1) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', `0 0 ${WAVE_W} ${WAVE_H}`);
  svg.setAttribute('preserveAspectRatio', 'none');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('class', 'wave-svg');
  const bars = Array.isArray(values) ? values : [];
  const step = WAVE_W / Math.max(bars.length, 1);
  const width = (step * 0.64).toFixed(2);
  const d = bars.map((raw, i) => {
    const v = Math.min(1, Math.max(0, (Number(raw) || 0) * scale));
    const h = Math.max(1.5, v * (WAVE_H - 2));
    return `M${(i * step + step * 0.18).toFixed(2)} ${((WAVE_H - h) / 2).toFixed(2)}h${width}v${h.toFixed(2)}h-${width}z`;
  }).join('');
  const layer = (cls) => {
    const path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('class', cls);
    path.setAttribute('d', d);
    return path;
  };
  const defs = document.createElementNS(SVG_NS, 'defs');
  const clip = document.createElementNS(SVG_NS, 'clipPath');
  clip.id = id;
  const rect = document.createElementNS(SVG_NS, 'rect');
  rect.setAttribute('width', '0');
  rect.setAttribute('height', String(WAVE_H));
  rect.setAttribute('class', 'progress-rect');
  clip.append(rect);
  defs.append(clip);
  const played = layer('bars played');
  played.setAttribute('clip-path', `url(#${id})`);
  svg.append(defs, layer('bars'), played);
  return svg;
}

function rowLabel(i) {
  const c = cut.clips[i];
  return `Trecho ${i + 1}, de ${formatTime(c.start)} a ${formatTime(c.end)}, duração ${formatTime(clipDuration(c))}${cut.checked[i] ? ', selecionado' : ''}`;
}

function renderClips() {
  const list = $('clip-list');
  const frag = document.createDocumentFragment();
  cut.clips.forEach((c, i) => {
    const n = i + 1;
    const check = el('input', { type: 'checkbox', class: 'clip-check', checked: true, tabIndex: -1, 'aria-label': `Selecionar trecho ${n}` });
    const play = el('button', { type: 'button', class: 'play', tabIndex: -1, 'aria-label': `Ouvir trecho ${n}`, 'aria-pressed': 'false' }, icon('play'));
    const wave = el('div', { class: 'wave', title: 'Ouvir' }, waveSvg(cut.waveforms[i], `wp-${cut.generation}-${i}`, cut.waveScale));
    const time = el('div', { class: 'clip-time' },
      el('span', { class: 'range', text: `${formatTime(c.start)} – ${formatTime(c.end)}` }),
      el('span', { class: 'dur', text: formatTime(clipDuration(c)) }));
    const name = el('input', { type: 'text', class: 'clip-name', spellcheck: false, autocomplete: 'off', 'aria-label': `Nome do arquivo do trecho ${n}` });
    const li = el('li', { class: 'clip', tabIndex: i === 0 ? 0 : -1, 'data-index': String(i) },
      check, el('span', { class: 'clip-num', text: String(n).padStart(2, '0') }), play, wave, time, name);
    if (typeof c.text === 'string' && c.text.trim()) li.append(el('p', { class: 'clip-text', text: c.text.trim() }));
    li.setAttribute('aria-label', rowLabel(i));
    frag.append(li);
  });
  list.replaceChildren(frag);
}

const rowAt = (i) => $('clip-list').children[i];

function setActive(i) {
  if (i === cut.active) return;
  const old = rowAt(cut.active);
  if (old) old.tabIndex = -1;
  cut.active = i;
  const row = rowAt(i);
  if (row) row.tabIndex = 0;
}

function focusRow(i) {
  if (i < 0 || i >= cut.clips.length) return;
  setActive(i);
  rowAt(i).focus();
}

// `refresh` false lets a caller change many rows and update the counts and names once.
function setChecked(i, on, refresh = true) {
  cut.checked[i] = on;
  const row = rowAt(i);
  row.querySelector('.clip-check').checked = on;
  row.classList.toggle('off', !on);
  row.setAttribute('aria-label', rowLabel(i));
  if (refresh) updateSelection();
}

function setAllChecked(on) {
  cut.clips.forEach((_, i) => { if (cut.checked[i] !== on) setChecked(i, on, false); });
  updateSelection();
}

function selectedIndexes() {
  const out = [];
  cut.checked.forEach((on, i) => { if (on) out.push(i); });
  return out;
}

function updateSelection() {
  const sel = selectedIndexes();
  const all = $('select-all');
  all.checked = sel.length > 0 && sel.length === cut.clips.length;
  all.indeterminate = sel.length > 0 && sel.length < cut.clips.length;
  $('selection-count').textContent = `${sel.length} de ${cut.clips.length} selecionados`;
  const join = $('exp-join').checked;
  const prefix = effectivePrefix($('exp-prefix').value);
  const submit = $('export-submit');
  if (!submit.dataset.busy) {
    submit.disabled = sel.length === 0;
    submit.textContent = sel.length === 0 ? 'Selecione trechos'
      : join ? `Exportar ${plural(sel.length, 'trecho', 'trechos')} unidos` : `Exportar ${plural(sel.length, 'trecho', 'trechos')}`;
  }
  $('exp-join-name').placeholder = `${prefix}_unido`;
  const pos = new Map(sel.map((index, p) => [index, p]));
  [...$('clip-list').children].forEach((row, i) => {
    const input = row.querySelector('.clip-name');
    const text = join ? 'no arquivo unido' : pos.has(i) ? generatedName(prefix, pos.get(i) + 1) : 'não será exportado';
    // Only real changes: each one costs a layout of that field.
    if (input.placeholder !== text) input.placeholder = text;
  });
}

// Typing in the prefix renames every placeholder; once per frame is enough.
let selectionFrame = 0;
function updateSelectionSoon() {
  if (!selectionFrame) {
    selectionFrame = requestAnimationFrame(() => {
      selectionFrame = 0;
      updateSelection();
    });
  }
}

const clipList = $('clip-list');

clipList.addEventListener('focusin', (e) => {
  const row = e.target.closest('.clip');
  if (row) setActive(Number(row.dataset.index));
});

clipList.addEventListener('click', (e) => {
  const row = e.target.closest('.clip');
  if (!row) return;
  const i = Number(row.dataset.index);
  if (e.target.closest('.play') || e.target.closest('.wave')) {
    togglePlay(i);
  } else if (!e.target.closest('input')) {
    row.focus();
  }
});

clipList.addEventListener('change', (e) => {
  if (!e.target.classList.contains('clip-check')) return;
  setChecked(Number(e.target.closest('.clip').dataset.index), e.target.checked);
});

clipList.addEventListener('input', (e) => {
  if (!e.target.classList.contains('clip-name')) return;
  const i = Number(e.target.closest('.clip').dataset.index);
  cut.names[i] = e.target.value;
  e.target.removeAttribute('aria-invalid');
});

clipList.addEventListener('keydown', (e) => {
  const row = e.target.closest('.clip');
  if (!row || e.altKey || e.ctrlKey || e.metaKey) return;
  const i = Number(row.dataset.index);
  if (e.target.classList.contains('clip-name')) {
    // Naming many clips in a row: Enter and the arrows go to the next field.
    const go = e.key === 'ArrowDown' || e.key === 'Enter' ? i + 1 : e.key === 'ArrowUp' ? i - 1 : null;
    if (go !== null) {
      e.preventDefault();
      const target = rowAt(go);
      if (target) target.querySelector('.clip-name').focus();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      row.focus();
    }
    return;
  }
  let handled = true;
  if (e.key === 'ArrowDown') focusRow(i + 1);
  else if (e.key === 'ArrowUp') focusRow(i - 1);
  else if (e.key === 'Home') focusRow(0);
  else if (e.key === 'End') focusRow(cut.clips.length - 1);
  else if (e.key === ' ' && e.target === row) togglePlay(i);
  else if (e.key === 'Enter' && e.target === row) setChecked(i, !cut.checked[i]);
  else handled = false;
  if (handled) e.preventDefault();
});

$('select-all').addEventListener('change', (e) => setAllChecked(e.target.checked));
$('select-none').addEventListener('click', () => setAllChecked(false));

// ---- listening -----------------------------------------------------------------------------
const player = $('player');
let playing = -1;
let frame = 0;

function setProgress(i, fraction) {
  const row = rowAt(i);
  const rect = row && row.querySelector('.progress-rect');
  if (rect) rect.setAttribute('width', (Math.max(0, Math.min(1, fraction)) * WAVE_W).toFixed(2));
}

function tick() {
  if (playing < 0) return;
  const total = Number.isFinite(player.duration) && player.duration > 0 ? player.duration : clipDuration(cut.clips[playing]);
  setProgress(playing, total > 0 ? player.currentTime / total : 0);
  frame = requestAnimationFrame(tick);
}

function markPlaying(i, on) {
  const row = rowAt(i);
  if (!row) return;
  row.classList.toggle('playing', on);
  const btn = row.querySelector('.play');
  btn.setAttribute('aria-pressed', String(on));
  btn.setAttribute('aria-label', `${on ? 'Parar' : 'Ouvir'} trecho ${i + 1}`);
  btn.replaceChildren(icon(on ? 'stop' : 'play'));
}

function togglePlay(i) {
  if (playing === i) stopPlayback();
  else startPlayback(i);
}

function startPlayback(i) {
  stopPlayback();
  if (!cut.token || !cut.clips[i]) return;
  playing = i;
  markPlaying(i, true);
  player.src = `/api/preview/${encodeURIComponent(cut.token)}/${i}`;
  player.play().catch(() => {
    // A failed load reports itself through the element's error event.
  });
  frame = requestAnimationFrame(tick);
}

function stopPlayback() {
  if (playing < 0) return;
  const i = playing;
  playing = -1;
  cancelAnimationFrame(frame);
  player.pause();
  player.removeAttribute('src');
  player.load();
  markPlaying(i, false);
  setProgress(i, 0);
}

player.addEventListener('ended', stopPlayback);
player.addEventListener('error', async () => {
  if (playing < 0 || !player.getAttribute('src')) return;
  const i = playing;
  const url = player.getAttribute('src');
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
});

// ---- export --------------------------------------------------------------------------------
const exportForm = $('export-form');

function initExportForm() {
  const s = settings.export;
  const bitrate = $('exp-bitrate');
  for (const b of BITRATES) bitrate.append(el('option', { value: b, text: `${parseInt(b, 10)} kbps` }));
  bitrate.value = s.bitrate;
  exportForm.querySelector(`input[name=format][value=${s.format}]`).checked = true;
  $('exp-fade').value = String(s.fade);
  $('exp-prefix').value = s.prefix;
  $('exp-join').checked = s.join;
  $('exp-srt').checked = s.srt;
  $('exp-folder').value = s.pasta;
  syncExportControls();
}

function exportFormat() {
  return exportForm.querySelector('input[name=format]:checked')?.value || 'mp3';
}

function syncExportControls() {
  $('exp-bitrate').disabled = exportFormat() !== 'mp3';
  $('join-name-field').hidden = !$('exp-join').checked;
}

function rememberExportSettings() {
  const s = settings.export;
  s.format = exportFormat();
  s.bitrate = $('exp-bitrate').value;
  const fade = parseDecimal($('exp-fade').value);
  if (Number.isInteger(fade) && fade >= 0) s.fade = fade;
  s.prefix = $('exp-prefix').value.trim();
  s.join = $('exp-join').checked;
  s.srt = $('exp-srt').checked;
  s.pasta = $('exp-folder').value.trim();
  saveSettings();
}

exportForm.addEventListener('change', () => {
  syncExportControls();
  rememberExportSettings();
  updateSelection();
});
// The folder is remembered as it is typed: the next step may well be closing the window.
$('exp-folder').addEventListener('input', rememberExportSettings);
$('exp-prefix').addEventListener('input', updateSelectionSoon);
$('exp-choose').addEventListener('click', () => chooseFolder($('exp-folder'), $('exp-choose')));

exportForm.addEventListener('submit', async (e) => {
  e.preventDefault();
  const submit = $('export-submit');
  if (submit.dataset.busy) return;
  for (const n of exportForm.querySelectorAll('[aria-invalid=true]')) n.removeAttribute('aria-invalid');
  const built = buildExportRequest({
    token: cut.token,
    pasta: $('exp-folder').value,
    settings: {
      format: exportFormat(),
      bitrate: $('exp-bitrate').value,
      fade: $('exp-fade').value,
      prefix: $('exp-prefix').value,
    },
    clips: cut.clips,
    selected: selectedIndexes(),
    names: cut.names,
    join: $('exp-join').checked,
    joinName: $('exp-join-name').value,
    srt: cut.hasText && $('exp-srt').checked,
  });
  if (built.problems) {
    const fields = { prefix: 'exp-prefix', fade: 'exp-fade', joinName: 'exp-join-name' };
    let first = null;
    for (const p of built.problems) {
      const node = p.field ? $(fields[p.field]) : p.clip !== undefined ? rowAt(p.clip)?.querySelector('.clip-name') : null;
      if (node) {
        node.setAttribute('aria-invalid', 'true');
        first = first || node;
      }
    }
    showError(built.problems.map((p) => p.message).join(' '), { title: 'Confira antes de exportar' });
    if (first) first.focus();
    return;
  }
  submit.dataset.busy = '1';
  submit.disabled = true;
  submit.textContent = 'Exportando…';
  $('export-done').hidden = true;
  const generation = cut.generation;
  try {
    const r = await postJson('/api/exportar', built.body);
    if (r.error) {
      showError(r.error, { title: 'Não foi possível exportar', kind: r.kind, retry: runCut });
    } else {
      cut.lastExport = generation;
      showDone('export', r.pasta, `${plural(r.total, 'arquivo salvo', 'arquivos salvos')} em `);
    }
  } catch (ex) {
    showError(errorText(ex), { title: 'Não foi possível exportar' });
  } finally {
    delete submit.dataset.busy;
    updateSelection();
  }
});

const lastFolder = { export: '', srt: '' };

function showDone(kind, pasta, lead, tail = '') {
  lastFolder[kind] = pasta;
  const text = $(`${kind}-done-text`);
  text.replaceChildren(document.createTextNode(lead), el('code', { text: pasta }), document.createTextNode(tail));
  $(`${kind}-done`).hidden = false;
}

$('export-open').addEventListener('click', () => openFolder(lastFolder.export));

// ---- subtitles -----------------------------------------------------------------------------
const subsForm = $('subs-form');
const subsIds = { target: 'subs-target', min: 'subs-min', max: 'subs-max' };
const subsBusy = makeBusy('subs', 'Gerar legenda');
const subs = { file: null, request: null, token: null, nome: '', cues: [] };

function initSubsForm() {
  const s = settings.subtitles;
  $('subs-target').value = formatDecimal(s.target);
  $('subs-min').value = formatDecimal(s.min);
  $('subs-max').value = formatDecimal(s.max);
  $('srt-folder').value = s.pasta;
  fillLanguages($('subs-lang'), s.language);
}

subsForm.addEventListener('change', (e) => {
  if (e.target.id === 'subs-file') return;
  settings.subtitles.language = $('subs-lang').value;
  for (const [field, id] of Object.entries(subsIds)) {
    const n = parseDecimal($(id).value);
    if (n !== null && !Number.isNaN(n) && n > 0) settings.subtitles[field] = n;
  }
  saveSettings();
});

$('subs-file').addEventListener('change', (e) => {
  const f = e.target.files && e.target.files[0];
  if (f) setSubsFile(f);
});

function setSubsFile(file) {
  subs.file = file;
  showFile('subs', file);
  $('subs-submit').focus();
}

async function runSubs() {
  if (subs.request) return;
  if (!subs.file) {
    const drop = $('subs-drop');
    drop.classList.remove('shake');
    void drop.offsetWidth;
    drop.classList.add('shake');
    $('subs-file-info').textContent = 'Escolha um arquivo de áudio primeiro.';
    drop.querySelector('label').focus();
    return;
  }
  const values = { language: $('subs-lang').value };
  for (const [field, id] of Object.entries(subsIds)) values[field] = $(id).value;
  const built = buildSubtitleCfg(values);
  setFieldErrors(built.errors || {}, subsIds);
  if (built.errors) return;
  if ((await refreshKeyStatus()) === false) {
    showError('Chave do Groq não configurada. Informe sua chave no app.', { title: 'Falta a chave de transcrição', kind: 'key' });
    return;
  }
  const file = subs.file;
  subsBusy.upload(0, file.size);
  $('subs-submit').querySelector('span').textContent = 'Gerando…';
  const req = uploadFile(uploadUrl('/api/legenda', file.name, built.cfg), file, {
    onProgress: (sent, total) => subsBusy.upload(sent, total),
    onSent: () => subsBusy.working('Transcrevendo…'),
  });
  subs.request = req;
  try {
    const reply = await req.promise;
    if (reply.error) showError(reply.error, { title: 'Não foi possível gerar a legenda', kind: reply.kind, retry: runSubs });
    else showCues(reply);
  } catch (e) {
    if (e.name !== 'AbortError') showError(errorText(e), { title: 'Não foi possível gerar a legenda', retry: runSubs });
  } finally {
    subs.request = null;
    subsBusy.done();
  }
}

subsForm.addEventListener('submit', (e) => {
  e.preventDefault();
  runSubs();
});
$('subs-cancel').addEventListener('click', () => subs.request && subs.request.abort());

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

$('srt-folder').addEventListener('input', () => {
  settings.subtitles.pasta = $('srt-folder').value.trim();
  saveSettings();
});
$('srt-choose').addEventListener('click', () => chooseFolder($('srt-folder'), $('srt-choose')));
$('srt-open').addEventListener('click', () => openFolder(lastFolder.srt));

$('srt-form').addEventListener('submit', async (e) => {
  e.preventDefault();
  const submit = $('srt-submit');
  if (submit.disabled) return;
  submit.disabled = true;
  $('srt-done').hidden = true;
  try {
    const r = await postJson('/api/exportar_srt', { token: subs.token, pasta: $('srt-folder').value.trim() });
    if (r.error) showError(r.error, { title: 'Não foi possível salvar a legenda', kind: r.kind, retry: runSubs });
    else showDone('srt', r.pasta, `${r.arquivo} salvo em `);
  } catch (ex) {
    showError(errorText(ex), { title: 'Não foi possível salvar a legenda' });
  } finally {
    submit.disabled = false;
  }
});

// ---- dropping files anywhere -----------------------------------------------------------------
// A file dropped outside a drop zone would make the view navigate to it and lose the page.
const overlay = $('drop-overlay');
let dragDepth = 0;
const hasFiles = (e) => e.dataTransfer && [...e.dataTransfer.types].includes('Files');

window.addEventListener('dragenter', (e) => {
  if (!hasFiles(e)) return;
  e.preventDefault();
  dragDepth += 1;
  $('drop-overlay-text').textContent = activeView() === 'cut' ? 'Solte para cortar este áudio' : 'Solte para legendar este áudio';
  overlay.hidden = false;
});
window.addEventListener('dragover', (e) => {
  e.preventDefault();
  if (e.dataTransfer) e.dataTransfer.dropEffect = hasFiles(e) ? 'copy' : 'none';
});
window.addEventListener('dragleave', () => {
  dragDepth = Math.max(0, dragDepth - 1);
  if (dragDepth === 0) overlay.hidden = true;
});
// A dropped file goes to the view on show.
function takeFile(f) {
  if (activeView() === 'cut') setCutFile(f);
  else setSubsFile(f);
}

window.addEventListener('drop', (e) => {
  e.preventDefault();
  dragDepth = 0;
  overlay.hidden = true;
  const f = e.dataTransfer && e.dataTransfer.files && e.dataTransfer.files[0];
  if (f) takeFile(f);
});

// ---- the file the program was started with ----------------------------------------------------
// `marloft FILE` (the menu's "Open with") names the file in the address's fragment; the page takes
// it like a dropped file. The fragment is then cleared, so a reload starts empty.
async function takeOpenedFile() {
  const opened = openedFileFromHash(window.location.hash);
  if (!opened) return;
  history.replaceState(null, '', window.location.pathname + window.location.search);
  const info = $(`${activeView()}-file-info`);
  const before = info.textContent;
  info.textContent = `Abrindo ${opened.name}…`;
  try {
    takeFile(await fetchOpenedFile(opened));
  } catch (e) {
    info.textContent = before;
    showError(errorText(e), { title: 'Não foi possível abrir o arquivo' });
  }
}

// ---- start ---------------------------------------------------------------------------------
initCutForm();
initExportForm();
initSubsForm();
refreshKeyStatus();
takeOpenedFile();
document.documentElement.dataset.ready = 'true';

