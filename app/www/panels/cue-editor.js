// The editor of one cue, opened in its row: the envelope of the recording around it with the
// cue's edges drawn on it (dragged with the pointer, held to the nearest edge of a silence unless
// Alt is down, never past a neighbour), its times and text as typed, how fast the text reads,
// and the tools: listen, split at the listening cursor, merge with the next, re-wrap the lines
// to the service's rules, shift this cue and every one after it.
//
// The times and text typed are a draft until "Aplicar"; every tool applies the draft with its
// own change, as one step of the history. The host (subtitles.js) owns the cues, the history
// and the player; it redraws the rows an edit changed and opens the editor again where it says.
import { postJson, uploadFile } from '../api.js';
import { el } from '../dom.js';
import {
  cueEdgeLimits, mergeCues, moveCueEdge, shiftFrom, splitCue,
} from '../cues.js';
import { MIN_CLIP, silenceEdges, snapTime } from '../editing.js';
import {
  READING_LIMITS, formatDecimal, formatTime, parseDecimal, parseTime, uploadUrl,
} from '../format.js';
import { peakBetween } from '../timeline-view.js';
import { statsParts } from './cue-list.js';

const HEIGHT = 76; // the envelope's height, in CSS pixels
const EDGE_REACH = 7; // how near an edge the pointer grabs it, in CSS pixels
const SNAP_REACH = 10; // how near a silence's edge a dragged edge is held to it, in CSS pixels
const CONTEXT = 2.5; // seconds shown on each side of the cue, at the least

const colors = {
  bg: '#070b16',
  other: 'rgba(124, 137, 166, 0.13)',
  cue: 'rgba(45, 212, 191, 0.22)',
  silence: 'rgba(129, 140, 248, 0.35)',
  wave: '#6d8cc0',
  waveIn: '#b4c6e6',
  edge: '#2dd4bf',
  drag: '#f8fafc',
  cursor: '#fbbf24',
};

// ---- the recording's outline, read once a file ----

const outlines = new WeakMap(); // File -> promise of {duration, step, bars, edges} or {error}

function outlineOf(file) {
  if (!outlines.has(file)) {
    const req = uploadFile(uploadUrl('/api/legenda/onda', file.name, {}), file);
    outlines.set(file, req.promise.then((r) => {
      if (r.error || !Array.isArray(r.bars)) return { error: r.error || 'O serviço não devolveu a forma de onda.' };
      return {
        duration: Number(r.duration) || 0, step: Number(r.step) || 0.05, bars: r.bars, edges: silenceEdges(r.silences),
      };
    }, (e) => {
      // Asked again the next time the editor opens.
      outlines.delete(file);
      return { error: e?.message || 'Não foi possível ler o áudio.' };
    }));
  }
  return outlines.get(file);
}

// ---- the editor ----

let host = null;
let open = null; // the editor on view: {i, row, els, outline, from, to, drag}
let cursor = null; // the listening cursor, in seconds, or null

export function initCueEditor(h) {
  host = h;
}

export const editorIndex = () => (open ? open.i : -1);

export function closeEditor({ focus = true } = {}) {
  if (!open) return;
  const { i } = open;
  open = null;
  host.redrawRow(i);
  if (focus) host.rowAt(i)?.querySelector('.cue-edit')?.focus();
}

// The listening cursor moved (the player plays, or it stopped somewhere).
export function setCursor(t) {
  cursor = Number.isFinite(t) ? t : null;
  if (open) {
    updateTools();
    draw();
  }
}

function say(text) {
  if (open) open.els.problem.textContent = text;
}

// The draft's text, or the cue's when nothing was typed.
const draftText = () => open.els.text.value.trim();

// The cues with the draft's text in the open cue, for a tool to change further.
function withDraft() {
  const cues = host.cues();
  const c = cues[open.i];
  const text = draftText();
  if (text === c.text) return cues;
  const out = cues.slice();
  out[open.i] = { ...c, text };
  return out;
}

function apply(next, label, at, refocus) {
  host.edit(next, label);
  openEditor(at, { refocus });
}

function viewSpan(cues, i, duration) {
  const c = cues[i];
  const pad = Math.max(CONTEXT, (c.end - c.start) * 0.4);
  const from = Math.max(0, c.start - pad);
  const to = Number.isFinite(duration) && duration > 0 ? Math.min(duration, c.end + pad) : c.end + pad;
  return { from, to: Math.max(to, c.end) };
}

export function openEditor(i, { refocus = null } = {}) {
  if (open) {
    const was = open.i;
    open = null;
    if (was !== i) host.redrawRow(was);
  }
  const cues = host.cues();
  const c = cues[i];
  const row = host.rowAt(i);
  if (!c || !row) return;
  const n = i + 1;
  const canvas = el('canvas', {
    class: 'cue-wave', role: 'img', height: HEIGHT,
    'aria-label': `Forma de onda em volta da legenda ${n}. Arraste as bordas da legenda para ajustar; elas se prendem às pausas, a não ser com Alt. Um clique põe o cursor de audição.`,
  });
  const waveNote = el('p', { class: 'cue-wave-note muted', text: '' });
  const start = el('input', { type: 'text', class: 'cue-start', value: formatTime(c.start), 'aria-label': `Início da legenda ${n}`, spellcheck: false });
  const end = el('input', { type: 'text', class: 'cue-end', value: formatTime(c.end), 'aria-label': `Fim da legenda ${n}`, spellcheck: false });
  const text = el('textarea', { class: 'cue-input', rows: 3, value: c.text, 'aria-label': `Texto da legenda ${n}`, spellcheck: true });
  const stats = el('p', { class: 'cue-draft-stats', id: `cue-draft-stats-${n}` });
  text.setAttribute('aria-describedby', stats.id);
  const problem = el('p', { class: 'err', role: 'alert' });
  const button = (cls, label, extra = {}) => el('button', {
    type: 'button', class: `button secondary small ${cls}`, text: label, ...extra,
  });
  const listen = button('cue-listen', 'Ouvir');
  const split = button('cue-split', 'Dividir no cursor');
  const merge = button('cue-merge', 'Juntar com a próxima');
  const rewrap = button('cue-rewrap', 'Quebrar linhas');
  const shift = el('input', {
    type: 'text', class: 'cue-shift', inputMode: 'decimal', placeholder: '+0,5', spellcheck: false,
    'aria-label': `Deslocamento em segundos da legenda ${n} e das seguintes`,
  });
  const shiftGo = button('cue-shift-go', 'Deslocar esta e as seguintes');
  const ok = el('button', { type: 'submit', class: 'button primary small', text: 'Aplicar' });
  const cancel = el('button', { type: 'button', class: 'button secondary small cue-cancel', text: 'Fechar' });
  const form = el('form', { class: 'cue-editor', novalidate: true, 'aria-label': `Edição da legenda ${n}` },
    el('div', { class: 'cue-wave-box' }, canvas, waveNote),
    el('div', { class: 'cue-times' }, start, el('span', { text: '→', 'aria-hidden': 'true' }), end, stats),
    text, problem,
    el('div', { class: 'cue-tools', role: 'group', 'aria-label': 'Ferramentas da legenda' },
      listen, split, merge, rewrap, el('span', { class: 'cue-shift-box' }, shift, shiftGo)),
    el('div', { class: 'cue-editor-actions' }, ok, cancel));
  row.replaceChildren(el('span', { class: 'cue-num', text: String(n) }), form);
  row.classList.add('editing');

  const view = viewSpan(cues, i, Infinity);
  open = {
    i, row, els: { canvas, waveNote, start, end, text, stats, problem, split, merge, shift }, outline: null, from: view.from, to: view.to, drag: null,
  };
  const mine = open;

  form.addEventListener('submit', (e) => {
    e.preventDefault();
    applyDraft();
  });
  cancel.addEventListener('click', () => closeEditor());
  form.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      closeEditor();
    } else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      applyDraft();
    }
  });
  for (const input of [start, end, text]) input.addEventListener('input', showDraftStats);
  listen.addEventListener('click', () => {
    const cue = host.cues()[mine.i];
    const from = cursor !== null && cursor >= cue.start && cursor < cue.end - 0.05 ? cursor : cue.start;
    host.play(mine.i, from);
  });
  split.addEventListener('click', () => {
    const next = splitCue(withDraft(), mine.i, cursor);
    if (!next) {
      say('Ponha o cursor dentro da legenda (um clique na forma de onda, ou ouça e pare) para dividi-la ali.');
      return;
    }
    apply(next, `Dividir a legenda ${mine.i + 1}`, mine.i, 'cue-split');
  });
  merge.addEventListener('click', () => {
    const next = mergeCues(withDraft(), mine.i);
    if (next) apply(next, `Juntar as legendas ${mine.i + 1} e ${mine.i + 2}`, mine.i, 'cue-merge');
  });
  rewrap.addEventListener('click', () => rewrapDraft(mine));
  const doShift = () => {
    const offset = parseDecimal(shift.value);
    const r = shiftFrom(withDraft(), mine.i, offset === null ? NaN : offset);
    if (r.error) {
      say(r.error);
      shift.setAttribute('aria-invalid', 'true');
      return;
    }
    if (r.cues === host.cues()) return;
    apply(r.cues, `Deslocar ${formatDecimal(offset)} s a partir da legenda ${mine.i + 1}`, mine.i, 'cue-shift-go');
  };
  shiftGo.addEventListener('click', doShift);
  shift.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      doShift();
    }
  });
  listenToCanvas(canvas);

  showDraftStats();
  updateTools();
  draw();
  const source = host.source();
  if (source) {
    waveNote.textContent = 'Lendo o áudio…';
    outlineOf(source).then((o) => {
      if (open !== mine) return;
      if (o.error) {
        waveNote.textContent = `Sem a forma de onda: ${o.error}`;
        return;
      }
      waveNote.textContent = '';
      mine.outline = o;
      const v = viewSpan(host.cues(), mine.i, o.duration);
      mine.from = v.from;
      mine.to = v.to;
      draw();
    });
  } else {
    waveNote.textContent = 'Escolha o arquivo de áudio desta legenda para ver a forma de onda.';
  }
  const target = refocus ? form.querySelector(`.${refocus}`) : text;
  (target ?? text).focus();
}

function showDraftStats() {
  if (!open) return;
  const from = parseTime(open.els.start.value);
  const to = parseTime(open.els.end.value);
  const cue = { start: from, end: to, text: open.els.text.value.trim() };
  if (!Number.isFinite(from) || !Number.isFinite(to) || to <= from) {
    open.els.stats.textContent = '';
    return;
  }
  const { speed, line } = statsParts(cue);
  open.els.stats.replaceChildren(
    el('span', { class: 'cue-stat', 'data-over': String(speed.over), text: speed.text, title: speed.label }),
    el('span', { class: 'cue-stat', 'data-over': String(line.over), text: line.text, title: line.label }),
  );
}

function updateTools() {
  if (!open) return;
  const cues = host.cues();
  const c = cues[open.i];
  const inside = cursor !== null && cursor - c.start >= MIN_CLIP && c.end - cursor >= MIN_CLIP;
  open.els.split.setAttribute('aria-disabled', String(!inside));
  open.els.split.title = inside ? `Dividir em ${formatTime(cursor)}` : 'Ponha o cursor dentro da legenda para dividi-la';
  open.els.merge.disabled = open.i + 1 >= cues.length;
}

// The draft's times and text applied; the editor closes.
function applyDraft() {
  const { i, els } = open;
  const from = parseTime(els.start.value);
  const to = parseTime(els.end.value);
  const cues = host.cues();
  const before = cues[i - 1];
  const after = cues[i + 1];
  let message = '';
  if (Number.isNaN(from) || Number.isNaN(to)) message = 'Escreva os tempos como 01:23.4.';
  else if (to <= from) message = 'O fim deve vir depois do início.';
  else if (before && from < before.end) message = `A legenda ${i} só termina em ${formatTime(before.end)}.`;
  else if (after && to > after.start) message = `A legenda ${i + 2} começa em ${formatTime(after.start)}.`;
  if (message) {
    say(message);
    return;
  }
  const c = cues[i];
  const next = { start: from, end: to, text: draftText() };
  open = null;
  if (next.start !== c.start || next.end !== c.end || next.text !== c.text) {
    const out = cues.slice();
    out[i] = next;
    host.edit(out, `Editar a legenda ${i + 1}`);
  } else {
    host.redrawRow(i);
  }
  host.rowAt(i)?.querySelector('.cue-edit')?.focus();
}

async function rewrapDraft(mine) {
  let r;
  try {
    r = await postJson('/api/legenda/quebrar', { texto: mine.els.text.value, chars_per_line: READING_LIMITS.chars_per_line });
  } catch (e) {
    if (open === mine) say(e?.message || 'Não foi possível quebrar as linhas.');
    return;
  }
  if (open !== mine) return;
  if (r.error || typeof r.texto !== 'string') {
    say(r.error || 'O serviço não devolveu o texto.');
    return;
  }
  const cues = withDraft();
  if (r.texto === cues[mine.i].text) {
    say('As linhas já seguem as regras.');
    return;
  }
  const out = cues.slice();
  out[mine.i] = { ...cues[mine.i], text: r.texto };
  apply(out, `Quebrar as linhas da legenda ${mine.i + 1}`, mine.i, 'cue-rewrap');
}

// ---- the envelope and its edges ----

const width = (canvas) => canvas.clientWidth || canvas.width;
const scaleOf = (canvas) => width(canvas) / Math.max(1e-6, open.to - open.from);
const xAt = (canvas, t) => (t - open.from) * scaleOf(canvas);
const timeAt = (canvas, x) => open.from + x / scaleOf(canvas);

function draw() {
  if (!open) return;
  const { canvas } = open.els;
  const w = width(canvas);
  const h = HEIGHT;
  if (!w) return;
  const dpr = window.devicePixelRatio || 1;
  if (canvas.width !== Math.round(w * dpr)) canvas.width = Math.round(w * dpr);
  if (canvas.height !== Math.round(h * dpr)) canvas.height = Math.round(h * dpr);
  canvas.dataset.from = String(open.from);
  canvas.dataset.to = String(open.to);
  const ctx = canvas.getContext('2d');
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.fillStyle = colors.bg;
  ctx.fillRect(0, 0, w, h);

  const cues = host.cues();
  const cue = { ...cues[open.i] };
  if (open.drag) cue[open.drag.edge] = open.drag.t;
  for (let k = Math.max(0, open.i - 3); k < Math.min(cues.length, open.i + 4); k += 1) {
    if (k === open.i) continue;
    const a = xAt(canvas, cues[k].start);
    const b = xAt(canvas, cues[k].end);
    if (b < 0 || a > w) continue;
    ctx.fillStyle = colors.other;
    ctx.fillRect(a, 0, Math.max(1, b - a), h);
  }
  const x0 = xAt(canvas, cue.start);
  const x1 = xAt(canvas, cue.end);
  ctx.fillStyle = colors.cue;
  ctx.fillRect(x0, 0, Math.max(1, x1 - x0), h);

  const o = open.outline;
  if (o) {
    // Silences as a band along the foot, where edges are held.
    ctx.fillStyle = colors.silence;
    for (let k = 0; k + 1 < o.edges.length; k += 2) {
      const a = xAt(canvas, o.edges[k]);
      const b = xAt(canvas, o.edges[k + 1]);
      if (b >= 0 && a <= w) ctx.fillRect(a, h - 4, Math.max(1, b - a), 4);
    }
    const spanTo = o.bars.length * o.step;
    const mid = (h - 4) / 2;
    const half = mid - 2;
    for (let x = 0; x < w; x += 1) {
      const t0 = timeAt(canvas, x);
      const t1 = timeAt(canvas, x + 1);
      const peak = peakBetween(o.bars, 0, spanTo, t0, t1);
      const hh = Math.max(0.5, Math.sqrt(Math.min(1, peak)) * half);
      ctx.fillStyle = t0 >= cue.start && t1 <= cue.end ? colors.waveIn : colors.wave;
      ctx.fillRect(x, mid - hh, 1, hh * 2);
    }
  }
  for (const [edge, x] of [['start', x0], ['end', x1]]) {
    ctx.fillStyle = open.drag?.edge === edge ? colors.drag : colors.edge;
    ctx.fillRect(Math.round(x) - 1, 0, 2, h);
    ctx.fillRect(Math.round(x) - 3, h / 2 - 8, 6, 16);
  }
  if (cursor !== null && cursor >= open.from && cursor <= open.to) {
    ctx.fillStyle = colors.cursor;
    ctx.fillRect(Math.round(xAt(canvas, cursor)), 0, 1, h);
  }
}

function listenToCanvas(canvas) {
  const edgeNear = (x) => {
    const c = host.cues()[open.i];
    const ds = Math.abs(x - xAt(canvas, c.start));
    const de = Math.abs(x - xAt(canvas, c.end));
    if (Math.min(ds, de) > EDGE_REACH) return null;
    return ds <= de ? 'start' : 'end';
  };
  const localX = (e) => e.clientX - canvas.getBoundingClientRect().left;
  canvas.addEventListener('pointermove', (e) => {
    if (!open) return;
    if (!open.drag) {
      canvas.style.cursor = edgeNear(localX(e)) ? 'ew-resize' : 'pointer';
      return;
    }
    const cues = host.cues();
    const { edge } = open.drag;
    let t = timeAt(canvas, localX(e));
    if (!e.altKey && open.outline) t = snapTime(t, open.outline.edges, SNAP_REACH / scaleOf(canvas));
    const duration = open.outline ? open.outline.duration : Infinity;
    const { min, max } = cueEdgeLimits(cues, open.i, edge, duration);
    open.drag.t = Math.min(max, Math.max(min, t));
    open.drag.moved = true;
    open.els[edge].value = formatTime(open.drag.t);
    showDraftStats();
    draw();
  });
  canvas.addEventListener('pointerdown', (e) => {
    if (!open || e.button !== 0) return;
    const edge = edgeNear(localX(e));
    if (!edge) return;
    e.preventDefault();
    canvas.setPointerCapture?.(e.pointerId);
    open.drag = { edge, t: host.cues()[open.i][edge], moved: false };
    draw();
  });
  canvas.addEventListener('pointerup', (e) => {
    if (!open) return;
    const drag = open.drag;
    open.drag = null;
    if (drag?.moved) {
      const duration = open.outline ? open.outline.duration : Infinity;
      const next = moveCueEdge(withDraft(), open.i, drag.edge, drag.t, duration);
      if (next !== host.cues()) {
        apply(next, `Mover ${drag.edge === 'start' ? 'o início' : 'o fim'} da legenda ${open.i + 1}`, open.i, null);
        return;
      }
    } else if (!drag) {
      // A click away from the edges puts the listening cursor there.
      host.seek(timeAt(canvas, localX(e)));
    }
    draw();
  });
}

// The window was resized: the envelope is drawn again at its new width.
export function redrawEditor() {
  draw();
}
