// The results of a cut: the file's title and summary, the toolbar of the selection, and the
// list of clips, each with its check box, play button, 40-bar envelope, times and name field.
// The list is one stop of the tab order: only its active row takes the focus from Tab (a roving
// tabindex), and the keys move inside it, so that Tab goes on to the export panel at once.
import {
  $, el, icon, svgEl, tabbables,
} from '../dom.js';
import { clipDuration, formatTime, generatedName, plural } from '../format.js';
import {
  naming, publish, selectedIndexes, session, setChecked, setName, subscribe,
} from '../store.js';
import { playAt, togglePlay } from './player.js';

const MODE_NAMES = { silence: 'Pausas', fixed: 'Duração fixa', whisper: 'Transcrição' };
const WAVE_W = 160;
const WAVE_H = 32;

let active = 0; // the row in the tab order, and the anchor of a Shift-click range
let waveScale = 1;
let settling = 0; // the frame that checks the focused row is still in view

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

// What a row was drawn from, to tell after an edit whether it still shows its clip.
const drawnFrom = new WeakMap();

const sameBars = (a, b) => a === b || (Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((v, k) => v === b[k]));

function showsClip(row, i) {
  const d = drawnFrom.get(row);
  const c = session.clips[i];
  return Boolean(d) && d.start === c.start && d.end === c.end && d.duration === clipDuration(c) && d.text === c.text &&
    sameBars(d.wave, session.waveforms[i]);
}

// A row kept through an edit takes its clip's new place: number, names for screen readers and
// what the user chose.
// Only what differs is written: every write to a row costs a restyle of it.
function renumber(row, i) {
  const n = i + 1;
  if (row.tabIndex !== -1) row.tabIndex = -1;
  const check = row.querySelector('.clip-check');
  const on = Boolean(session.checked[i]);
  if (check.checked !== on) check.checked = on;
  if (row.classList.contains('off') === on) row.classList.toggle('off', !on);
  const name = row.querySelector('.clip-name');
  if (name.value !== (session.names[i] ?? '')) name.value = session.names[i] ?? '';
  const label = rowLabel(i);
  if (row.getAttribute('aria-label') !== label) row.setAttribute('aria-label', label);
  if (row.dataset.index === String(i)) return;
  row.dataset.index = String(i);
  row.querySelector('.clip-num').textContent = String(n).padStart(2, '0');
  check.setAttribute('aria-label', `Selecionar trecho ${n}`);
  const playing = row.classList.contains('playing');
  row.querySelector('.play').setAttribute('aria-label', `${playing ? 'Parar' : 'Ouvir'} trecho ${n}`);
  name.setAttribute('aria-label', `Nome do arquivo do trecho ${n}`);
}

// Draws the rows; after an edit (`keep`: the rows on view by clip id) the rows of clips that
// did not change are moved to their new places instead of drawn again, which on a long list is
// most of the edit's time.
function renderClips(keep = null) {
  const frag = document.createDocumentFragment();
  const rows = [];
  session.clips.forEach((c, i) => {
    const kept = keep?.get(session.ids[i]);
    if (kept && showsClip(kept, i)) {
      renumber(kept, i);
      rows.push(kept);
      return;
    }
    const n = i + 1;
    const check = el('input', { type: 'checkbox', class: 'clip-check', checked: Boolean(session.checked[i]), tabIndex: -1, 'aria-label': `Selecionar trecho ${n}` });
    const play = el('button', { type: 'button', class: 'play', tabIndex: -1, 'aria-label': `Ouvir trecho ${n}`, 'aria-pressed': 'false' }, icon('play'));
    const wave = el('div', { class: 'wave', title: 'Ouvir a partir daqui' }, waveSvg(session.waveforms[i], `wp-${session.generation}-${i}`, waveScale));
    const time = el('div', { class: 'clip-time' },
      el('span', { class: 'range', text: `${formatTime(c.start)} – ${formatTime(c.end)}` }),
      el('span', { class: 'dur', text: formatTime(clipDuration(c)) }));
    const name = el('input', {
      type: 'text', class: 'clip-name', tabIndex: -1, spellcheck: false, autocomplete: 'off', value: session.names[i] ?? '', 'aria-label': `Nome do arquivo do trecho ${n}`,
    });
    const li = el('li', { class: session.checked[i] ? 'clip' : 'clip off', tabIndex: i === 0 && !keep ? 0 : -1, 'data-index': String(i) },
      check, el('span', { class: 'clip-num', text: String(n).padStart(2, '0') }), play, wave, time, name);
    if (typeof c.text === 'string' && c.text.trim()) li.append(el('p', { class: 'clip-text', text: c.text.trim() }));
    li.setAttribute('aria-label', rowLabel(i));
    li.dataset.id = session.ids[i];
    drawnFrom.set(li, {
      start: c.start, end: c.end, duration: clipDuration(c), text: c.text, wave: session.waveforms[i],
    });
    rows.push(li);
  });
  if (!keep) {
    frag.append(...rows);
    list().replaceChildren(frag);
    return;
  }
  // Rows stay where they are when they can: only the ones gone are taken out, and only the
  // new or moved ones put in.
  const ul = list();
  const wanted = new Set(rows);
  for (const row of [...ul.children]) if (!wanted.has(row)) row.remove();
  rows.forEach((row, i) => {
    const at = ul.children[i];
    if (at !== row) ul.insertBefore(row, at ?? null);
  });
}

function showSession() {
  if (!session.token) {
    $('cut-results').hidden = true;
    $('cut-empty').hidden = false;
    list().replaceChildren();
    return;
  }
  // Envelopes are absolute peaks, so a quiet recording would show as flat lines; the loudest
  // bar of the file is drawn at full height instead (and near-silence is not blown up).
  const peak = Math.max(0, ...session.waveforms.flat().map((v) => Number(v) || 0));
  waveScale = 1 / Math.max(peak, 0.05);
  active = 0;

  $('cut-empty').hidden = true;
  $('cut-results').hidden = false;
  $('cut-title').textContent = session.nome;
  showSummary(true);
  renderClips();
  showSelection();
  const first = list().firstElementChild;
  if (first) first.focus();
  publish('active', { index: 0 });
}

// `fresh`: a new cut, whose toolbar has nothing to offer without clips. After an edit that left
// none, its edit bar still undoes it.
function showSummary(fresh = false) {
  const count = session.clips.length;
  const total = session.clips.reduce((sum, c) => sum + clipDuration(c), 0);
  $('cut-summary').textContent = `${plural(count, 'trecho', 'trechos')} · ${formatTime(total)} no total · ${MODE_NAMES[session.mode] || ''}`;
  $('no-clips').hidden = count > 0;
  $('cut-results').querySelector('.toolbar').hidden = count === 0 && fresh;
}

// After an edit the rows are drawn again; the focus stays in the list, on the row the edit
// names (`focus`) or on the one it was on, when it was there before.
function showEdited({ focus }) {
  const was = document.activeElement;
  const hadFocus = list().contains(was);
  const inName = hadFocus && was.classList.contains('clip-name');
  const count = session.clips.length;
  const keep = Math.max(0, Math.min(count - 1, focus >= 0 ? focus : active));
  showSummary();
  renderClips(new Map([...list().children].map((row) => [row.dataset.id, row])));
  // No row is in the tab order yet: the one to focus goes in.
  active = -1;
  setActive(keep);
  showSelection();
  if (hadFocus && count) {
    if (inName && focus < 0) nameInput(keep).focus();
    else focusRow(keep);
  } else if (hadFocus) {
    $('select-all').focus();
  }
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
    const text = !pos.has(i) ? 'não será exportado' : join ? 'no arquivo unido' : generatedName(prefix, pos.get(i) + 1);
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
  publish('active', { index: i });
}

// Rows out of sight are laid out at an estimated height (content-visibility in style.css) and
// take their real one only when drawn, in the next frame, which moves every row below them. So
// the scroll that focus() makes can leave a far row out of view once the rows around it are
// drawn: the row is brought back into view until the heights around it have settled.
const SETTLE_FRAMES = 8;

function keepInView(row) {
  cancelAnimationFrame(settling);
  let frames = SETTLE_FRAMES;
  const check = () => {
    const ul = list();
    if (!row.isConnected || !row.contains(document.activeElement)) return;
    const pad = parseFloat(getComputedStyle(ul).scrollPaddingTop) || 0;
    const view = ul.getBoundingClientRect();
    const r = row.getBoundingClientRect();
    if (r.top < view.top + pad || r.height > view.height - 2 * pad) ul.scrollTop -= view.top + pad - r.top;
    else if (r.bottom > view.bottom - pad) ul.scrollTop += r.bottom - (view.bottom - pad);
    frames -= 1;
    if (frames > 0) settling = requestAnimationFrame(check);
  };
  check();
}

function focusRow(i) {
  if (i < 0 || i >= session.clips.length) return;
  setActive(i);
  const row = rowAt(i);
  row.focus();
  keepInView(row);
}

// The row a page away from row `i` (`dir` 1 down, -1 up): the farthest one that still fits in
// the list's height together with row `i`, and at least the next one.
function pageFrom(i, dir) {
  const ul = list();
  const height = ul.clientHeight - 2 * (parseFloat(getComputedStyle(ul).scrollPaddingTop) || 0);
  const from = rowAt(i);
  let j = i;
  for (let k = i + dir; k >= 0 && k < session.clips.length; k += dir) {
    const row = rowAt(k);
    const span = dir > 0
      ? row.offsetTop + row.offsetHeight - from.offsetTop
      : from.offsetTop + from.offsetHeight - row.offsetTop;
    if (span > height && j !== i) break;
    j = k;
    if (span > height) break;
  }
  return j;
}

const allIndexes = () => session.clips.map((_, i) => i);

// Clips `from` to `to`, both included, in either order.
const between = (from, to) => Array.from({ length: Math.abs(to - from) + 1 }, (_, k) => Math.min(from, to) + k);

// The parts of a row whose Shift-click selects a range: not the player nor the name field.
const rangeTarget = (target) => !target.closest('.play, .wave, .clip-name');

function onKeydown(e) {
  const row = e.target.closest('.clip');
  if (!row || e.altKey) return;
  const i = Number(row.dataset.index);
  const inName = e.target.classList.contains('clip-name');
  if (e.ctrlKey || e.metaKey) {
    // In a name field, Ctrl+A stays the selection of its text.
    if (!inName && !e.shiftKey && e.key.toLowerCase() === 'a') {
      e.preventDefault();
      setChecked(allIndexes(), true);
    }
    return;
  }
  if (inName) {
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
  else if (e.key === 'PageDown') focusRow(pageFrom(i, 1));
  else if (e.key === 'PageUp') focusRow(pageFrom(i, -1));
  else if (e.key === 'F2') row.querySelector('.clip-name').focus();
  else if (e.key === ' ' && e.target === row) togglePlay(i);
  else if (e.key === 'Enter' && e.target === row) setChecked([i], !session.checked[i]);
  else handled = false;
  if (handled) e.preventDefault();
}

// The first control after the list (`dir` 1) or the last one before it (-1).
function neighbour(dir) {
  const step = (node) => (dir > 0 ? node.nextElementSibling : node.previousElementSibling);
  for (let node = step(list()); node; node = step(node)) {
    const found = tabbables(node);
    if (found.length) return found[dir > 0 ? 0 : found.length - 1];
  }
  return null;
}

// Tab into, out of and past the list is done here rather than by the browser. To find the next
// control, the browser tests every control of every row on its way, and a row out of sight
// (content-visibility in style.css) has to be laid out for that, one at a time: seconds on a
// list of a few hundred clips. So Tab from inside the list goes straight to the first control
// after it, Shift+Tab from a row to the last control before it, and Tab into the list from
// either side lands on the active row.
function onTab(e) {
  if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey || !session.clips.length) return;
  let to = null;
  if (list().contains(e.target)) {
    // Shift+Tab from a name field goes back to its own row, which the browser finds at once.
    if (!e.shiftKey) to = neighbour(1);
    else if (!e.target.classList.contains('clip-name')) to = neighbour(-1);
  } else if (e.target === neighbour(e.shiftKey ? 1 : -1)) {
    to = rowAt(active);
  }
  if (!to) return;
  e.preventDefault();
  to.focus();
  if (list().contains(to)) keepInView(to);
}

export function initClipList() {
  const ul = list();
  ul.addEventListener('focusin', (e) => {
    const row = e.target.closest('.clip');
    if (row) setActive(Number(row.dataset.index));
  });
  // A Shift-click must not move the focus, which marks the range's other end, nor select text.
  ul.addEventListener('mousedown', (e) => {
    if (e.shiftKey && e.target.closest('.clip') && rangeTarget(e.target)) e.preventDefault();
  });
  ul.addEventListener('click', (e) => {
    const row = e.target.closest('.clip');
    if (!row) return;
    const i = Number(row.dataset.index);
    const wave = e.target.closest('.wave');
    if (e.target.closest('.play')) {
      togglePlay(i);
    } else if (wave) {
      // Listening from the point clicked, or moving there in the clip that plays.
      const r = wave.getBoundingClientRect();
      playAt(i, r.width > 0 ? (e.clientX - r.left) / r.width : 0);
    } else if (e.shiftKey && rangeTarget(e.target)) {
      // From the focused row to this one: a check box gives the range its own new state, the
      // rest of a row selects the range.
      const box = e.target.closest('.clip-check');
      setChecked(between(active, i), box ? box.checked : true);
      focusRow(i);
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
  $('cut-results').addEventListener('keydown', onTab);
  // The user's own scrolling wins over keeping the focused row in view.
  ul.addEventListener('wheel', () => cancelAnimationFrame(settling), { passive: true });
  $('select-all').addEventListener('change', (e) => setChecked(allIndexes(), e.target.checked));
  $('select-none').addEventListener('click', () => setChecked(allIndexes(), false));

  subscribe('session', showSession);
  subscribe('selection', showChecked);
  subscribe('naming', showPlaceholders);
  subscribe('playback', showPlaying);
  subscribe('progress', showProgress);
  subscribe('clips', showEdited);
  subscribe('reveal', ({ index }) => focusRow(index));
}
