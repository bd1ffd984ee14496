// The results of a cut: the file's title and summary, the toolbar of the selection, and the
// list of clips, each with its check box, play button, 40-bar envelope, times and name field.
//
// The list draws only the rows in view and a margin around them (and the current row, wherever
// it is): a cut may have 20,000 clips, and a row is a dozen elements. Rows are placed at the
// heights known of them, measured once drawn and estimated until then, over a list as tall as
// all of them; each row still says which clip of how many it is.
//
// The list is one stop of the tab order: only its active row takes the focus from Tab (a roving
// tabindex), and the keys move inside it, so that Tab goes on to the export panel at once.
import {
  $, el, icon, svgEl, tabbables,
} from '../dom.js';
import { isBars } from '../editing.js';
import {
  clipDuration, fileNumber, formatTime, generatedName, plural,
} from '../format.js';
import {
  indexOfId, naming, publish, selectedCount, selectionRank, session, setChecked, setName, subscribe,
} from '../store.js';
import { playAt, playingIndex, togglePlay } from './player.js';

const MODE_NAMES = { silence: 'Pausas', fixed: 'Duração fixa', whisper: 'Transcrição' };
const WAVE_W = 160;
const WAVE_H = 32;

// The list's own geometry, as style.css lays it out: the space above the first row and below
// the last, and between two rows.
const PAD_TOP = 8;
const PAD_BOTTOM = 12;
const GAP = 4;
// Rows drawn beyond the visible part, above and below, in pixels: scrolling a little shows rows
// already there, and the keys that move a row or two never wait for one.
const MARGIN = 300;
// The list's scroll-padding in style.css: how far from its edges a row brought into view rests.
const SCROLL_PAD = 10;
// Until a row with no text has been drawn, its height is taken to be this.
const ROW_GUESS = 50;
// Frames the focused row is held in view while the rows around it take their real heights.
const SETTLE_FRAMES = 8;

let active = 0; // the row in the tab order, and the anchor of a Shift-click range
let waveScale = 1;
let settling = 0; // the frame that keeps the focused row in view
let pinned = -1; // the row being kept in view, while heights around it settle
let drawFrame = 0;

const drawn = new Map(); // clip id -> its row, for the rows in the page now
const heights = new Map(); // clip id -> the measured height of its row
const invalid = new Set(); // ids of clips whose name the export refused, until it is typed again
let rowHeights = new Float64Array(0); // by clip: its row's height, measured or guessed
let tops = new Float64Array(1); // tops[i]: where row i starts; tops[n]: where the list ends
let rowGuess = ROW_GUESS;
let textWidth = 0; // the width a clip's text wraps in, to guess the height of an undrawn row
let listWidth = 0;
// The list's scroll position and height as last read or set. Reading them from the list after
// a change of the page would have the browser lay it out at once, again and again in one edit.
let viewTop = 0;
let viewHeight = 0;

const list = () => $('clip-list');
const count = () => session.clips.length;

// ---- where the rows go ----

// A row's height before it is drawn: the row, and its text at about seven pixels a character on
// lines of 18 pixels.
function guessHeight(c) {
  const text = c.text.trim();
  if (!text) return rowGuess;
  const perLine = Math.max(20, Math.floor((textWidth || 600) / 7));
  return rowGuess + 4 + Math.ceil(text.length / perLine) * 18.2;
}

// The heights of every row, after the list itself changed.
function measureAll() {
  const { clips } = session;
  rowHeights = new Float64Array(clips.length);
  for (let i = 0; i < clips.length; i += 1) rowHeights[i] = heights.get(clips[i].id) ?? guessHeight(clips[i]);
  layout();
}

function layout() {
  const n = rowHeights.length;
  const out = new Float64Array(n + 1);
  let y = PAD_TOP;
  for (let i = 0; i < n; i += 1) {
    out[i] = y;
    y += rowHeights[i] + GAP;
  }
  out[n] = n ? y - GAP : y;
  tops = out;
  list().style.setProperty('--list-height', `${Math.ceil(out[n] + PAD_BOTTOM)}px`);
}

function setScrollTop(y) {
  const ul = list();
  const max = Math.max(0, tops[count()] + PAD_BOTTOM - viewHeight);
  viewTop = Math.max(0, Math.min(max, Math.round(y)));
  ul.scrollTop = viewTop;
}

const rowBottom = (i) => tops[i + 1] - (i + 1 < count() ? GAP : 0);

// The first row whose bottom is below `y`.
function rowAtY(y) {
  let lo = 0;
  let hi = count();
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (rowBottom(mid) <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// ---- one row ----

// The 40-bar envelope as two layers of the same bars: the second, clipped to the progress,
// shows how far the clip has played. Each layer is one path.
function waveSvg(values, id, scale = 1) {
  const svg = svgEl('svg');
  svg.setAttribute('viewBox', `0 0 ${WAVE_W} ${WAVE_H}`);
  svg.setAttribute('preserveAspectRatio', 'none');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('class', 'wave-svg');
  const bars = isBars(values) ? values : [];
  const step = WAVE_W / Math.max(bars.length, 1);
  const width = (step * 0.64).toFixed(2);
  let d = '';
  for (let i = 0; i < bars.length; i += 1) {
    const v = Math.min(1, Math.max(0, (Number(bars[i]) || 0) * scale));
    const h = Math.max(1.5, v * (WAVE_H - 2));
    d += `M${(i * step + step * 0.18).toFixed(2)} ${((WAVE_H - h) / 2).toFixed(2)}h${width}v${h.toFixed(2)}h-${width}z`;
  }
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
  return `Trecho ${i + 1} de ${count()}, de ${formatTime(c.start)} a ${formatTime(c.end)}, duração ${formatTime(clipDuration(c))}${c.checked ? ', selecionado' : ''}`;
}

let rowSerial = 0;

function newRow(c) {
  const check = el('input', { type: 'checkbox', class: 'clip-check', tabIndex: -1 });
  const play = el('button', { type: 'button', class: 'play', tabIndex: -1, 'aria-pressed': 'false' }, icon('play'));
  rowSerial += 1;
  const wave = el('div', { class: 'wave', title: 'Ouvir a partir daqui' }, waveSvg(c.wave, `wp-${rowSerial}`, waveScale));
  const time = el('div', { class: 'clip-time' },
    el('span', { class: 'range', text: `${formatTime(c.start)} – ${formatTime(c.end)}` }),
    el('span', { class: 'dur', text: formatTime(clipDuration(c)) }));
  const name = el('input', {
    type: 'text', class: 'clip-name', tabIndex: -1, spellcheck: false, autocomplete: 'off',
  });
  const li = el('li', { class: 'clip', tabIndex: -1 }, check, el('span', { class: 'clip-num' }), play, wave, time, name);
  if (c.text.trim()) li.append(el('p', { class: 'clip-text', text: c.text.trim() }));
  li.dataset.id = c.id;
  return li;
}

// What row `row` says of clip `i`: its number and place, what the user chose, and the names for
// screen readers. Only what differs is written: every write to a row costs a restyle of it.
function fill(row, i) {
  const c = session.clips[i];
  const n = i + 1;
  const top = `${tops[i]}px`;
  if (row.style.top !== top) row.style.top = top;
  const tab = i === active ? 0 : -1;
  if (row.tabIndex !== tab) row.tabIndex = tab;
  const check = row.querySelector('.clip-check');
  if (check.checked !== c.checked) check.checked = c.checked;
  if (row.classList.contains('off') === c.checked) row.classList.toggle('off', !c.checked);
  const name = row.querySelector('.clip-name');
  if (name.value !== c.name) name.value = c.name;
  const bad = invalid.has(c.id);
  if (name.hasAttribute('aria-invalid') !== bad) {
    if (bad) name.setAttribute('aria-invalid', 'true');
    else name.removeAttribute('aria-invalid');
  }
  const label = rowLabel(i);
  if (row.getAttribute('aria-label') !== label) row.setAttribute('aria-label', label);
  const size = String(count());
  if (row.getAttribute('aria-setsize') !== size) row.setAttribute('aria-setsize', size);
  showPlaceholder(row, i);
  const playing = playingIndex() === i;
  if (row.classList.contains('playing') !== playing) showPlayState(row, i, playing);
  if (row.dataset.index === String(i)) return;
  row.dataset.index = String(i);
  row.setAttribute('aria-posinset', String(n));
  row.querySelector('.clip-num').textContent = String(n).padStart(2, '0');
  check.setAttribute('aria-label', `Selecionar trecho ${n}`);
  row.querySelector('.play').setAttribute('aria-label', `${playing ? 'Parar' : 'Ouvir'} trecho ${n}`);
  name.setAttribute('aria-label', `Nome do arquivo do trecho ${n}`);
}

// A blank name field shows what its file will be called.
function showPlaceholder(row, i) {
  const c = session.clips[i];
  const text = !c.checked ? 'não será exportado' : naming.join ? 'no arquivo unido'
    : generatedName(naming.prefix, fileNumber(naming.numbering, i, selectionRank(i)));
  const input = row.querySelector('.clip-name');
  // Only real changes: each one costs a layout of that field.
  if (input.placeholder !== text) input.placeholder = text;
}

// ---- drawing the rows in view ----

// Rows are measured as the browser lays them out, after they are drawn and whenever their width
// changes; a height that differs from the one assumed moves the rows below it.
const sizes = new ResizeObserver((entries) => {
  let moved = false;
  for (const entry of entries) {
    const row = entry.target;
    if (!row.isConnected) continue;
    const h = entry.borderBoxSize?.[0]?.blockSize ?? row.offsetHeight;
    if (!(h > 0)) continue;
    const id = row.dataset.id;
    if (!row.querySelector('.clip-text')) rowGuess = h;
    if (heights.get(id) === h) continue;
    heights.set(id, h);
    const i = indexOfId(id, Number(row.dataset.index));
    if (i >= 0 && rowHeights[i] !== h) {
      rowHeights[i] = h;
      moved = true;
    }
  }
  if (moved) relayout();
});

// The rows moved: the one being held in view stays in view, and otherwise the row at the top of
// the view stays where it was on screen.
function relayout() {
  const anchor = rowAtY(viewTop);
  const offset = anchor < count() ? viewTop - tops[anchor] : 0;
  layout();
  if (pinned >= 0 && pinned < count()) scrollToShow(pinned);
  else if (anchor < count()) setScrollTop(tops[anchor] + offset);
  // Only the places of the rows drawn change here: drawing new ones now would have the observer
  // measure them again within this frame, which the browser allows only so often.
  for (const row of drawn.values()) {
    const top = `${tops[indexOfId(row.dataset.id, Number(row.dataset.index))]}px`;
    if (row.style.top !== top) row.style.top = top;
  }
  drawSoon();
}

// Which rows belong in the page: those within the margin of the view, and the current row.
function wantedRange() {
  const from = rowAtY(viewTop - MARGIN);
  const to = Math.min(count(), rowAtY(viewTop + viewHeight + MARGIN) + 1);
  return [from, to];
}

function drawNow() {
  cancelAnimationFrame(drawFrame);
  drawFrame = 0;
  const ul = list();
  const n = count();
  if (!n) {
    for (const row of drawn.values()) sizes.unobserve(row);
    drawn.clear();
    ul.replaceChildren();
    return;
  }
  const [from, to] = wantedRange();
  const indexes = [];
  const focusRowEl = document.activeElement?.closest?.('.clip');
  // The row holding the focus stays, wherever it is: removing it would drop the focus.
  const focused = focusRowEl && ul.contains(focusRowEl) ? indexOfId(focusRowEl.dataset.id, Number(focusRowEl.dataset.index)) : -1;
  for (const extra of [active, focused]) if (extra >= 0 && extra < from && !indexes.includes(extra)) indexes.push(extra);
  indexes.sort((a, b) => a - b);
  for (let i = from; i < to; i += 1) indexes.push(i);
  for (const extra of [active, focused]) if (extra >= to && extra < n && !indexes.includes(extra)) indexes.push(extra);
  indexes.sort((a, b) => a - b);

  const keep = new Set(indexes.map((i) => session.clips[i].id));
  for (const [id, row] of drawn) {
    if (keep.has(id)) continue;
    sizes.unobserve(row);
    row.remove();
    drawn.delete(id);
  }
  // In the page, rows stay in the clips' order, which is the order screen readers read them in.
  let at = ul.firstElementChild;
  for (const i of indexes) {
    const c = session.clips[i];
    let row = drawn.get(c.id);
    if (!row) {
      row = newRow(c);
      drawn.set(c.id, row);
      sizes.observe(row);
    }
    fill(row, i);
    if (row !== at) ul.insertBefore(row, at);
    else at = at.nextElementSibling;
  }
}

function drawSoon() {
  if (!drawFrame) drawFrame = requestAnimationFrame(drawNow);
}

const rowAt = (i) => (session.clips[i] ? drawn.get(session.clips[i].id) ?? null : null);

// Scrolls the list, if need be, so that row `i` shows whole (or its top, when it is taller than
// the view).
function scrollToShow(i) {
  const top = tops[i] - SCROLL_PAD;
  const bottom = rowBottom(i) + SCROLL_PAD;
  if (top < viewTop || bottom - top > viewHeight) setScrollTop(top);
  else if (bottom > viewTop + viewHeight) setScrollTop(bottom - viewHeight);
}

// Row `i` drawn and in view; the row itself.
function reveal(i) {
  scrollToShow(i);
  drawNow();
  return rowAt(i);
}

// The name field of clip `i`, brought into view.
export const nameInput = (i) => (session.clips[i] ? reveal(i)?.querySelector('.clip-name') ?? null : null);

// The export refused the name of clip `i`: its field says so until the name is typed again.
export function markNameInvalid(i) {
  const c = session.clips[i];
  if (!c) return;
  invalid.add(c.id);
  const row = rowAt(i);
  if (row) fill(row, i);
}

// ---- the session, its edits and choices ----

function showSession() {
  for (const row of drawn.values()) sizes.unobserve(row);
  drawn.clear();
  heights.clear();
  invalid.clear();
  list().replaceChildren();
  if (!session.token) {
    $('cut-results').hidden = true;
    $('cut-empty').hidden = false;
    measureAll();
    return;
  }
  // Envelopes are absolute peaks, so a quiet recording would show as flat lines; the loudest
  // bar of the file is drawn at full height instead (and near-silence is not blown up).
  let peak = 0;
  for (const c of session.clips) {
    if (!c.wave) continue;
    for (const v of c.wave) if (Number(v) > peak) peak = Number(v);
  }
  waveScale = 1 / Math.max(peak, 0.05);
  active = 0;

  $('cut-empty').hidden = true;
  $('cut-results').hidden = false;
  $('cut-title').textContent = session.nome;
  showSummary(true);
  measureWidth();
  measureAll();
  setScrollTop(0);
  drawNow();
  showSelection();
  const first = rowAt(0);
  if (first) first.focus();
  publish('active', { index: 0 });
}

// `fresh`: a new cut, whose toolbar has nothing to offer without clips. After an edit that left
// none, its edit bar still undoes it.
function showSummary(fresh = false) {
  const n = count();
  const total = session.clips.reduce((sum, c) => sum + clipDuration(c), 0);
  $('cut-summary').textContent = `${plural(n, 'trecho', 'trechos')} · ${formatTime(total)} no total · ${MODE_NAMES[session.mode] || ''}`;
  $('no-clips').hidden = n > 0;
  $('cut-results').querySelector('.toolbar').hidden = n === 0 && fresh;
}

// After an edit the rows of the clips that changed are drawn again and the rest take their new
// places; the focus stays in the list, on the row the edit names (`focus`) or on the one it was
// on, when it was there before.
function showEdited({ focus, changed, removed }) {
  const was = document.activeElement;
  const ul = list();
  const hadFocus = ul.contains(was);
  const inName = hadFocus && was.classList.contains('clip-name');
  const n = count();
  const keep = Math.max(0, Math.min(n - 1, focus >= 0 ? focus : active));
  showSummary();
  // Rows of clips gone or changed go; the others are kept and take their new places. A row
  // that goes may hold the focus: it leaves the page once its replacement is there.
  const gone = [];
  for (const id of [...changed, ...removed]) {
    heights.delete(id);
    const row = drawn.get(id);
    if (!row) continue;
    sizes.unobserve(row);
    drawn.delete(id);
    gone.push(row);
  }
  active = n ? keep : 0;
  measureAll();
  drawNow();
  showSelection();
  publish('active', { index: active });
  // The focus moves before the rows that went leave the page: a focused element taken out has
  // the browser look for where the focus goes, at once.
  if (hadFocus && n) {
    if (inName && focus < 0) nameInput(keep)?.focus({ preventScroll: true });
    else focusRow(keep);
  } else if (hadFocus) {
    $('select-all').focus();
  }
  for (const row of gone) row.remove();
}

function showSelection() {
  const sel = selectedCount();
  const n = count();
  const all = $('select-all');
  all.checked = sel > 0 && sel === n;
  all.indeterminate = sel > 0 && sel < n;
  $('selection-count').textContent = `${sel} de ${n} selecionados`;
}

// The ticks changed: the rows drawn say so (and their placeholders, whose numbers follow the
// ticked clips before them).
function showChecked() {
  for (const row of drawn.values()) fill(row, indexOfRow(row));
  showSelection();
}

function showPlaceholders() {
  for (const row of drawn.values()) showPlaceholder(row, indexOfRow(row));
}

function showPlayState(row, index, playing) {
  row.classList.toggle('playing', playing);
  const btn = row.querySelector('.play');
  btn.setAttribute('aria-pressed', String(playing));
  btn.setAttribute('aria-label', `${playing ? 'Parar' : 'Ouvir'} trecho ${index + 1}`);
  btn.replaceChildren(icon(playing ? 'stop' : 'play'));
  if (!playing) row.querySelector('.progress-rect')?.setAttribute('width', '0');
}

function showPlaying({ index, playing }) {
  const row = rowAt(index);
  if (row) showPlayState(row, index, playing);
}

function showProgress({ index, fraction }) {
  const rect = rowAt(index)?.querySelector('.progress-rect');
  if (rect) rect.setAttribute('width', (Math.max(0, Math.min(1, fraction)) * WAVE_W).toFixed(2));
}

// ---- the keyboard and the mouse ----

function setActive(i) {
  if (i === active) return;
  const old = rowAt(active);
  if (old) old.tabIndex = -1;
  active = i;
  const row = rowAt(i);
  if (row) row.tabIndex = 0;
  publish('active', { index: i });
}

// Row `i` is held in view for a few frames: the rows drawn around it take their real heights in
// the frames after it is shown, which moves it.
function keepInView(i) {
  cancelAnimationFrame(settling);
  pinned = i;
  let frames = SETTLE_FRAMES;
  const check = () => {
    const row = rowAt(i);
    if (!row || !row.contains(document.activeElement) || pinned !== i) {
      pinned = -1;
      return;
    }
    scrollToShow(i);
    frames -= 1;
    if (frames > 0) settling = requestAnimationFrame(check);
    else pinned = -1;
  };
  check();
}

function focusRow(i) {
  if (i < 0 || i >= count()) return;
  setActive(i);
  const row = reveal(i);
  row.focus({ preventScroll: true });
  keepInView(i);
}

// The row a page away from row `i` (`dir` 1 down, -1 up): the farthest one that still fits in
// the list's height together with row `i`, and at least the next one.
function pageFrom(i, dir) {
  const height = viewHeight - 2 * SCROLL_PAD;
  let j = i;
  for (let k = i + dir; k >= 0 && k < count(); k += dir) {
    const span = dir > 0 ? rowBottom(k) - tops[i] : rowBottom(i) - tops[k];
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

// A row says which clip it shows; its number is right once the list is drawn after an edit.
const indexOfRow = (row) => indexOfId(row.dataset.id, Number(row.dataset.index));

function onKeydown(e) {
  const row = e.target.closest('.clip');
  if (!row || e.altKey) return;
  const i = indexOfRow(row);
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
      if (go >= 0 && go < count()) {
        setActive(go);
        nameInput(go)?.focus({ preventScroll: true });
      }
    } else if (e.key === 'Escape') {
      e.preventDefault();
      focusRow(i);
    }
    return;
  }
  let handled = true;
  if (e.key === 'ArrowDown') focusRow(i + 1);
  else if (e.key === 'ArrowUp') focusRow(i - 1);
  else if (e.key === 'Home') focusRow(0);
  else if (e.key === 'End') focusRow(count() - 1);
  else if (e.key === 'PageDown') focusRow(pageFrom(i, 1));
  else if (e.key === 'PageUp') focusRow(pageFrom(i, -1));
  else if (e.key === 'F2') row.querySelector('.clip-name').focus();
  else if (e.key === ' ' && e.target === row) togglePlay(i);
  else if (e.key === 'Enter' && e.target === row) setChecked([i], !session.clips[i].checked);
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

// Tab into, out of and past the list is done here rather than by the browser, which would stop
// on every control of every row drawn: Tab from inside the list goes straight to the first
// control after it, Shift+Tab from a row to the last control before it, and Tab into the list
// from either side lands on the active row.
function onTab(e) {
  if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey || !count()) return;
  let to = null;
  let into = false;
  if (list().contains(e.target)) {
    // Shift+Tab from a name field goes back to its own row, which the browser finds at once.
    if (!e.shiftKey) to = neighbour(1);
    else if (!e.target.classList.contains('clip-name')) to = neighbour(-1);
  } else if (e.target === neighbour(e.shiftKey ? 1 : -1)) {
    into = true;
  }
  if (!to && !into) return;
  e.preventDefault();
  if (into) focusRow(active);
  else to.focus();
}

// The list's width changed: text wraps anew, so the heights measured of rows with text no
// longer hold (the observer measures the rows drawn again).
function measureWidth() {
  const ul = list();
  const w = ul.clientWidth;
  viewHeight = ul.clientHeight;
  if (w === listWidth) return false;
  listWidth = w;
  // The text's width: the row less the list's side padding, the row's own and the indent.
  textWidth = Math.max(100, w - 40 - 22 - 62);
  for (const c of session.clips) if (c.text.trim()) heights.delete(c.id);
  return true;
}

export function initClipList() {
  const ul = list();
  ul.addEventListener('focusin', (e) => {
    const row = e.target.closest('.clip');
    if (row) setActive(indexOfRow(row));
  });
  // A Shift-click must not move the focus, which marks the range's other end, nor select text.
  ul.addEventListener('mousedown', (e) => {
    if (e.shiftKey && e.target.closest('.clip') && rangeTarget(e.target)) e.preventDefault();
  });
  ul.addEventListener('click', (e) => {
    const row = e.target.closest('.clip');
    if (!row) return;
    const i = indexOfRow(row);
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
      row.focus({ preventScroll: true });
    }
  });
  ul.addEventListener('change', (e) => {
    if (!e.target.classList.contains('clip-check')) return;
    setChecked([indexOfRow(e.target.closest('.clip'))], e.target.checked);
  });
  ul.addEventListener('input', (e) => {
    if (!e.target.classList.contains('clip-name')) return;
    const row = e.target.closest('.clip');
    invalid.delete(row.dataset.id);
    setName(indexOfRow(row), e.target.value);
    e.target.removeAttribute('aria-invalid');
  });
  ul.addEventListener('keydown', onKeydown);
  ul.addEventListener('scroll', () => {
    viewTop = ul.scrollTop;
    drawSoon();
  }, { passive: true });
  $('cut-results').addEventListener('keydown', onTab);
  // The user's own scrolling wins over keeping the focused row in view.
  ul.addEventListener('wheel', () => {
    cancelAnimationFrame(settling);
    pinned = -1;
  }, { passive: true });
  new ResizeObserver(() => {
    if (!count()) return;
    if (measureWidth()) {
      measureAll();
      relayout();
    } else {
      drawSoon();
    }
  }).observe(ul);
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
