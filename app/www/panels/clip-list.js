// The results of a cut: the file's title and summary, the toolbar of the selection, and the
// list of clips, each with its check box, play button, 40-bar envelope, times and name field.
// The list is driven from the keyboard too; the focused row is the one in the tab order.
import { $, el, icon, svgEl } from '../dom.js';
import { clipDuration, formatTime, generatedName, plural } from '../format.js';
import {
  naming, selectedIndexes, session, setChecked, setName, subscribe,
} from '../store.js';
import { togglePlay } from './player.js';

const MODE_NAMES = { silence: 'Pausas', fixed: 'Duração fixa', whisper: 'Transcrição' };
const WAVE_W = 160;
const WAVE_H = 32;

let active = 0; // the row in the tab order
let waveScale = 1;

const list = () => $('clip-list');
const rowAt = (i) => list().children[i];

// The name field of clip `i`, for the export panel to point at a bad name.
export const nameInput = (i) => rowAt(i)?.querySelector('.clip-name') ?? null;

// The 40-bar envelope as two layers of the same bars: the second, clipped to the progress,
// shows how far the clip has played. Each layer is one path (a long list of clips would
// otherwise carry tens of thousands of elements, and every restyle would walk them all).
function waveSvg(values, id, scale = 1) {
  const svg = svgEl('svg');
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
    const path = svgEl('path');
    path.setAttribute('class', cls);
    path.setAttribute('d', d);
    return path;
  };
  const defs = svgEl('defs');
  const clip = svgEl('clipPath');
  clip.id = id;
  const rect = svgEl('rect');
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
  const c = session.clips[i];
  return `Trecho ${i + 1}, de ${formatTime(c.start)} a ${formatTime(c.end)}, duração ${formatTime(clipDuration(c))}${session.checked[i] ? ', selecionado' : ''}`;
}

function renderClips() {
  const frag = document.createDocumentFragment();
  session.clips.forEach((c, i) => {
    const n = i + 1;
    const check = el('input', { type: 'checkbox', class: 'clip-check', checked: true, tabIndex: -1, 'aria-label': `Selecionar trecho ${n}` });
    const play = el('button', { type: 'button', class: 'play', tabIndex: -1, 'aria-label': `Ouvir trecho ${n}`, 'aria-pressed': 'false' }, icon('play'));
    const wave = el('div', { class: 'wave', title: 'Ouvir' }, waveSvg(session.waveforms[i], `wp-${session.generation}-${i}`, waveScale));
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
  list().replaceChildren(frag);
}

function showSession() {
  const count = session.clips.length;
  const total = session.clips.reduce((sum, c) => sum + clipDuration(c), 0);
  // Envelopes are absolute peaks, so a quiet recording would show as flat lines; the loudest
  // bar of the file is drawn at full height instead (and near-silence is not blown up).
  const peak = Math.max(0, ...session.waveforms.flat().map((v) => Number(v) || 0));
  waveScale = 1 / Math.max(peak, 0.05);
  active = 0;

  $('cut-empty').hidden = true;
  $('cut-results').hidden = false;
  $('cut-title').textContent = session.nome;
  $('cut-summary').textContent = `${plural(count, 'trecho', 'trechos')} · ${formatTime(total)} no total · ${MODE_NAMES[session.mode] || ''}`;
  $('no-clips').hidden = count > 0;
  $('cut-results').querySelector('.toolbar').hidden = count === 0;
  renderClips();
  showSelection();
  const first = list().firstElementChild;
  if (first) first.focus();
}

function showSelection() {
  const sel = selectedIndexes();
  const all = $('select-all');
  all.checked = sel.length > 0 && sel.length === session.clips.length;
  all.indeterminate = sel.length > 0 && sel.length < session.clips.length;
  $('selection-count').textContent = `${sel.length} de ${session.clips.length} selecionados`;
  showPlaceholders();
}

// A blank name field shows what its file will be called.
function showPlaceholders() {
  const { join, prefix } = naming;
  const pos = new Map(selectedIndexes().map((index, p) => [index, p]));
  [...list().children].forEach((row, i) => {
    const input = row.querySelector('.clip-name');
    const text = join ? 'no arquivo unido' : pos.has(i) ? generatedName(prefix, pos.get(i) + 1) : 'não será exportado';
    // Only real changes: each one costs a layout of that field.
    if (input.placeholder !== text) input.placeholder = text;
  });
}

function showChecked({ changed }) {
  for (const i of changed) {
    const row = rowAt(i);
    const on = session.checked[i];
    row.querySelector('.clip-check').checked = on;
    row.classList.toggle('off', !on);
    row.setAttribute('aria-label', rowLabel(i));
  }
  showSelection();
}

function showPlaying({ index, playing }) {
  const row = rowAt(index);
  if (!row) return;
  row.classList.toggle('playing', playing);
  const btn = row.querySelector('.play');
  btn.setAttribute('aria-pressed', String(playing));
  btn.setAttribute('aria-label', `${playing ? 'Parar' : 'Ouvir'} trecho ${index + 1}`);
  btn.replaceChildren(icon(playing ? 'stop' : 'play'));
  if (!playing) showProgress({ index, fraction: 0 });
}

function showProgress({ index, fraction }) {
  const rect = rowAt(index)?.querySelector('.progress-rect');
  if (rect) rect.setAttribute('width', (Math.max(0, Math.min(1, fraction)) * WAVE_W).toFixed(2));
}

function setActive(i) {
  if (i === active) return;
  const old = rowAt(active);
  if (old) old.tabIndex = -1;
  active = i;
  const row = rowAt(i);
  if (row) row.tabIndex = 0;
}

function focusRow(i) {
  if (i < 0 || i >= session.clips.length) return;
  setActive(i);
  rowAt(i).focus();
}

const allIndexes = () => session.clips.map((_, i) => i);

function onKeydown(e) {
  const row = e.target.closest('.clip');
  if (!row || e.altKey || e.ctrlKey || e.metaKey) return;
  const i = Number(row.dataset.index);
  if (e.target.classList.contains('clip-name')) {
    // Naming many clips in a row: Enter and the arrows go to the next field.
    const go = e.key === 'ArrowDown' || e.key === 'Enter' ? i + 1 : e.key === 'ArrowUp' ? i - 1 : null;
    if (go !== null) {
      e.preventDefault();
      nameInput(go)?.focus();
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
  else if (e.key === 'End') focusRow(session.clips.length - 1);
  else if (e.key === ' ' && e.target === row) togglePlay(i);
  else if (e.key === 'Enter' && e.target === row) setChecked([i], !session.checked[i]);
  else handled = false;
  if (handled) e.preventDefault();
}

export function initClipList() {
  const ul = list();
  ul.addEventListener('focusin', (e) => {
    const row = e.target.closest('.clip');
    if (row) setActive(Number(row.dataset.index));
  });
  ul.addEventListener('click', (e) => {
    const row = e.target.closest('.clip');
    if (!row) return;
    const i = Number(row.dataset.index);
    if (e.target.closest('.play') || e.target.closest('.wave')) {
      togglePlay(i);
    } else if (!e.target.closest('input')) {
      row.focus();
    }
  });
  ul.addEventListener('change', (e) => {
    if (!e.target.classList.contains('clip-check')) return;
    setChecked([Number(e.target.closest('.clip').dataset.index)], e.target.checked);
  });
  ul.addEventListener('input', (e) => {
    if (!e.target.classList.contains('clip-name')) return;
    setName(Number(e.target.closest('.clip').dataset.index), e.target.value);
    e.target.removeAttribute('aria-invalid');
  });
  ul.addEventListener('keydown', onKeydown);
  $('select-all').addEventListener('change', (e) => setChecked(allIndexes(), e.target.checked));
  $('select-none').addEventListener('click', () => setChecked(allIndexes(), false));

  subscribe('session', showSession);
  subscribe('selection', showChecked);
  subscribe('naming', showPlaceholders);
  subscribe('playback', showPlaying);
  subscribe('progress', showProgress);
}
