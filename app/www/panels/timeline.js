// The timeline above the clip list: the whole file's envelope on a canvas, every clip as a
// region over it (the gaps between them left dark), the listening cursor, a time ruler. The
// wheel zooms around the pointer (Shift and the wheel scroll), the bar's buttons and + and -
// zoom, the scroll bar and the arrows scroll. A click plays from that point and focuses its
// clip in the list; a clip focused in the list is brought into view here. Dragging a clip's
// edge moves it, held to the nearest edge of a silence unless Alt is down, never past a
// neighbour; letting go makes it an edit.
//
// Only the part in view is drawn, once a frame at most, from the file's overview (fetched once a
// cut) or, zoomed in, from a finer overview of the span in view fetched when the view rests.
import { getJson } from '../api.js';
import { $ } from '../dom.js';
import {
  clipAt, clipFrom, edgeLimits, moveEdge, roundTime, silenceEdges, snapTime, visibleRange,
} from '../editing.js';
import { formatTime } from '../format.js';
import {
  clipItems, publish, session, setClips, setCursor, setDuration, subscribe,
} from '../store.js';
import {
  clampOffset, fitScale, peakBetween, reveal, scaleLimits, span, tickStep, timeAt, trackWidth, xAt, zoomAround,
} from '../timeline-view.js';
import { playAt, playingIndex } from './player.js';

const OVERVIEW_BARS = 4000;
const RULER = 13; // height of the time ruler, in CSS pixels
const EDGE_REACH = 6; // how near an edge the pointer grabs it, in CSS pixels
const SNAP_REACH = 10; // how near a silence's edge a dragged edge is held to it, in CSS pixels
const DETAIL_WAIT = 140; // ms the view rests before a finer overview is asked for

const view = {
  duration: 0, width: 0, scale: 1, offset: 0,
};
let fitted = true; // the view shows the whole file, and keeps doing so when the window resizes
let overview = null; // {from, to, bars}
let detail = null; // the same, for a span of the file, finer
let peakScale = 1;
let edges = []; // the silences' edges, for snapping
let active = -1;
let drag = null; // {i, edge, t, from}
let press = null; // {x, moved}
let frame = 0;
let detailTimer = 0;
let fetchTicket = 0;
let lastCursorX = null;
let scrolledTo = 0; // the timeline's scrollLeft, as last set or reported

const scroller = () => $('timeline');
const canvas = () => $('timeline-canvas');

function say(text) {
  $('edit-status').textContent = text;
}

// ---- drawing ----

function schedule() {
  if (!frame) frame = requestAnimationFrame(draw);
}

const colors = {};
function readColors() {
  const css = getComputedStyle(document.documentElement);
  const v = (name, fallback) => css.getPropertyValue(name).trim() || fallback;
  Object.assign(colors, {
    bg: '#070b16',
    region: 'rgba(45, 212, 191, 0.13)',
    regionOff: 'rgba(124, 137, 166, 0.09)',
    regionActive: 'rgba(45, 212, 191, 0.26)',
    edge: v('--accent', '#2dd4bf'),
    edgeOff: '#4a5a7e',
    wave: '#6d8cc0',
    waveIn: '#9fb6dc',
    ruler: v('--faint', '#7c89a6'),
    cursor: '#fbbf24',
    drag: '#f8fafc',
    threshold: 'rgba(251, 146, 60, 0.85)',
    gapMark: '#c7d2fe',
  });
}

function barsFor(from, to) {
  // The finer overview when it covers the view; else the file's.
  if (detail && detail.from <= from && detail.to >= to) return detail;
  return overview;
}

// Fewer pixels than this a clip, on average, and the timeline draws the clips as a whole.
const DENSE_PIXELS = 6;
const GAP_MARK = 4; // height of a gap's mark, above and below the envelope, in CSS pixels

function regionColor(items, i) {
  return i === active ? colors.regionActive : items[i].checked ? colors.region : colors.regionOff;
}

function drawRegions(ctx, items, first, last, top, h) {
  const w = view.width;
  for (let i = first; i < last; i += 1) {
    const x0 = Math.max(-1, xAt(view, items[i].start));
    const x1 = Math.min(w + 1, xAt(view, items[i].end));
    ctx.fillStyle = regionColor(items, i);
    ctx.fillRect(x0, top, Math.max(1, x1 - x0), h - top);
  }
}

// The edges of clips [first, last), and their numbers where there is room.
function drawEdges(ctx, items, first, last, top, h) {
  ctx.font = '600 10px system-ui, sans-serif';
  ctx.textBaseline = 'top';
  for (let i = first; i < last; i += 1) {
    const x0 = xAt(view, items[i].start);
    const x1 = xAt(view, items[i].end);
    ctx.fillStyle = items[i].checked ? colors.edge : colors.edgeOff;
    ctx.fillRect(Math.round(x0), top, 1, h - top);
    ctx.fillRect(Math.round(x1) - 1, top, 1, h - top);
    if (x1 - x0 > 22) {
      ctx.fillStyle = colors.waveIn;
      ctx.fillText(String(i + 1), Math.max(x0, 0) + 3, top + 2);
    }
  }
}

// Each pixel column takes the colour of the clip that covers most of it (the current clip
// first); columns no clip reaches stay dark, as a gap wider than a pixel does.
function drawDense(ctx, items, first, last, top, h) {
  const w = view.width;
  const cover = new Uint8Array(w); // 0 gap, 1 ticked, 2 unticked, 3 the current clip
  for (let i = first; i < last; i += 1) {
    const a = Math.max(0, Math.floor(xAt(view, items[i].start)));
    const b = Math.min(w, Math.max(a + 1, Math.round(xAt(view, items[i].end))));
    const kind = i === active ? 3 : items[i].checked ? 1 : 2;
    for (let x = a; x < b; x += 1) if (cover[x] !== 3 && (cover[x] === 0 || kind !== 2)) cover[x] = kind;
  }
  const fills = [null, colors.region, colors.regionOff, colors.regionActive];
  for (let x = 0; x < w;) {
    const kind = cover[x];
    let end = x + 1;
    while (end < w && cover[end] === kind) end += 1;
    if (kind) {
      ctx.fillStyle = fills[kind];
      ctx.fillRect(x, top, end - x, h - top);
    }
    x = end;
  }
}

// A mark where one clip ends and the next starts further on: a cut the envelope does not show.
function drawGapMarks(ctx, items, first, last, top, h) {
  const w = view.width;
  const marks = new Uint8Array(w);
  for (let i = Math.max(first, 1); i < last; i += 1) {
    if (items[i].start <= items[i - 1].end) continue;
    const x = Math.round(xAt(view, (items[i - 1].end + items[i].start) / 2));
    if (x >= 0 && x < w) marks[x] = 1;
  }
  ctx.fillStyle = colors.gapMark;
  for (let x = 0; x < w; x += 1) {
    if (!marks[x]) continue;
    ctx.fillRect(x, top, 1, GAP_MARK);
    ctx.fillRect(x, h - GAP_MARK, 1, GAP_MARK);
  }
}

function draw() {
  frame = 0;
  const c = canvas();
  const w = view.width;
  const h = c.clientHeight;
  if (!w || !h || !view.duration) return;
  const dpr = window.devicePixelRatio || 1;
  if (c.width !== Math.round(w * dpr) || c.height !== Math.round(h * dpr)) {
    c.width = Math.round(w * dpr);
    c.height = Math.round(h * dpr);
  }
  const ctx = c.getContext('2d');
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.fillStyle = colors.bg;
  ctx.fillRect(0, 0, w, h);

  const { from, to } = span(view);
  let items = session.clips;
  if (drag) {
    items = items.slice();
    items[drag.i] = { ...items[drag.i], [drag.edge]: drag.t };
  }
  const [first, last] = visibleRange(items, from, to);
  const top = RULER;
  const mid = top + (h - top) / 2;
  const half = (h - top) / 2 - 2;

  // Where clips are a few pixels apart or less, a region and two edges a clip would paint over
  // the envelope: the regions are then drawn a pixel column at a time, the gaps as thin marks
  // above and below the envelope, and only the current clip keeps its edges.
  const dense = last > first && w / (last - first) < DENSE_PIXELS;
  if (dense) drawDense(ctx, items, first, last, top, h);
  else drawRegions(ctx, items, first, last, top, h);

  // The envelope, one column a pixel.
  const src = barsFor(from, to);
  if (src) {
    ctx.fillStyle = colors.wave;
    for (let x = 0; x < w; x += 1) {
      const t0 = timeAt(view, x);
      if (t0 >= view.duration) break;
      const v = Math.min(1, peakBetween(src.bars, src.from, src.to, t0, timeAt(view, x + 1)) * peakScale);
      const bar = Math.max(0.5, v * half);
      ctx.fillRect(x, mid - bar, 1, bar * 2);
    }
    // The automatic detector's threshold: what stays under these lines was heard as pause. The
    // threshold is an energy (RMS) level; the envelope shows peaks, which a steady sound at that
    // level reaches at about 1.4 times its RMS.
    const limit = Number(session.detection?.limiar_db);
    if (Number.isFinite(limit)) {
      const y = Math.min(half, Math.SQRT2 * 10 ** (limit / 20) * peakScale * half);
      ctx.fillStyle = colors.threshold;
      for (let x = 0; x < w; x += 6) {
        ctx.fillRect(x, Math.round(mid - y), 3, 1);
        ctx.fillRect(x, Math.round(mid + y), 3, 1);
      }
    }
  }

  if (dense) {
    drawGapMarks(ctx, items, first, last, top, h);
    if (active >= first && active < last) drawEdges(ctx, items, active, active + 1, top, h);
  } else {
    drawEdges(ctx, items, first, last, top, h);
  }
  if (drag) {
    const x = Math.round(xAt(view, drag.t));
    ctx.fillStyle = colors.drag;
    ctx.fillRect(x - 1, top, 2, h - top);
  }

  // The ruler.
  const step = tickStep(view.scale);
  ctx.fillStyle = colors.ruler;
  ctx.font = '600 10px system-ui, sans-serif';
  ctx.textBaseline = 'top';
  for (let t = Math.floor(from / step) * step; t <= to; t += step) {
    const x = Math.round(xAt(view, t));
    ctx.fillRect(x, 0, 1, 4);
    const label = formatTime(t).replace(/\.0$/, '');
    ctx.fillText(step < 1 ? formatTime(t) : label, x + 3, 2);
  }

  // The cursor.
  if (session.cursor !== null) {
    const x = xAt(view, session.cursor);
    if (x >= -1 && x <= w + 1) {
      ctx.fillStyle = colors.cursor;
      ctx.fillRect(Math.round(x) - 1, 0, 2, h);
    }
  }
}

// ---- the view ----

function applyView(next, { fetch = true } = {}) {
  Object.assign(view, next);
  view.offset = clampOffset(view, view.offset);
  const track = $('timeline-track');
  const width = `${trackWidth(view)}px`;
  if (track.style.width !== width) track.style.width = width;
  // The scroll position is the view's own (or the last the scroll event reported): reading it
  // back from the element would have the browser lay the page out at once.
  if (Math.abs(scrolledTo - view.offset) >= 1) {
    view.offset = Math.round(view.offset);
    scroller().scrollLeft = view.offset;
    scrolledTo = view.offset;
  }
  describe();
  schedule();
  if (fetch) fetchDetailSoon();
}

function describe() {
  if (!view.duration) return;
  const { from, to } = span(view);
  scroller().setAttribute('aria-label', `Linha do tempo, de ${formatTime(from)} a ${formatTime(to)} de ${formatTime(view.duration)}`);
}

export function zoomBy(factor, x = view.width / 2) {
  if (!view.duration) return;
  const next = zoomAround(view, factor, x);
  fitted = next.scale <= scaleLimits(view.duration, view.width).min + 1e-9;
  applyView(next);
}

function fitAll() {
  fitted = true;
  applyView({ scale: fitScale(view.duration, view.width), offset: 0 });
}

function revealClip(i) {
  const c = session.clips[i];
  if (!c || !view.duration) return;
  applyView(reveal(view, c.start, c.end));
}

// The canvas is as wide as the part of the track in view.
function viewWidth() {
  const w = scroller().clientWidth;
  const c = canvas();
  if (w && c.style.width !== `${w}px`) c.style.width = `${w}px`;
  return w;
}

function measure() {
  const w = viewWidth();
  if (!w || w === view.width) return;
  const wasFitted = fitted;
  view.width = w;
  if (wasFitted || view.scale < fitScale(view.duration, w)) applyView({ scale: fitScale(view.duration, w) });
  else applyView({});
}

// ---- what the service tells ----

async function loadOverview() {
  const ticket = ++fetchTicket;
  const token = session.token;
  overview = null;
  detail = null;
  edges = [];
  const lastEnd = session.clips.length ? session.clips[session.clips.length - 1].end : 0;
  view.duration = lastEnd;
  fitted = true;
  view.width = viewWidth();
  applyView({ scale: fitScale(view.duration, view.width), offset: 0 }, { fetch: false });
  loadSilences(token, ticket);
  try {
    const r = await getJson(`/api/visao_geral?token=${encodeURIComponent(token)}&barras=${OVERVIEW_BARS}`);
    if (ticket !== fetchTicket) return;
    if (r.error || !Array.isArray(r.bars)) {
      say(r.error ? `Linha do tempo sem a forma de onda: ${r.error}` : '');
      return;
    }
    overview = { from: Number(r.start) || 0, to: Number(r.end) || r.duration, bars: r.bars };
    const peak = Math.max(0, ...r.bars.map((v) => Number(v) || 0));
    peakScale = 1 / Math.max(peak, 0.05);
    if (Number.isFinite(r.duration) && r.duration > 0) {
      view.duration = r.duration;
      setDuration(r.duration);
    }
    view.width = viewWidth();
    applyView({ scale: fitScale(view.duration, view.width), offset: 0 });
  } catch {
    // The regions still show; the envelope comes with the next cut.
  }
}

async function loadSilences(token, ticket) {
  try {
    const r = await getJson(`/api/silencios?token=${encodeURIComponent(token)}`);
    if (ticket === fetchTicket && Array.isArray(r.silences)) edges = silenceEdges(r.silences);
  } catch {
    // No snapping: edges move freely.
  }
}

function fetchDetailSoon() {
  clearTimeout(detailTimer);
  detailTimer = setTimeout(fetchDetail, DETAIL_WAIT);
}

// Zoomed in far enough that the file's overview has fewer bars in view than the view has pixels
// (a bar of an hour's overview is almost a second), a span twice the view's gets its own.
async function fetchDetail() {
  if (!overview || !session.token) return;
  const { from, to } = span(view);
  const perPixel = (overview.to - overview.from) / overview.bars.length / ((to - from) / view.width);
  if (perPixel < 1.5) return;
  if (detail && detail.from <= from && detail.to >= to && detail.pixelWidth >= (to - from) * view.scale * 0.9) return;
  const extra = (to - from) / 2;
  const a = Math.max(0, from - extra);
  const b = Math.min(view.duration, to + extra);
  const bars = Math.min(OVERVIEW_BARS, Math.max(1, Math.round((b - a) * view.scale)));
  const ticket = fetchTicket;
  try {
    const r = await getJson(`/api/visao_geral?token=${encodeURIComponent(session.token)}&inicio=${roundTime(a)}&fim=${roundTime(b)}&barras=${bars}`);
    if (ticket !== fetchTicket || !Array.isArray(r.bars)) return;
    detail = {
      from: Number(r.start), to: Number(r.end), bars: r.bars, pixelWidth: bars,
    };
    schedule();
  } catch {
    // The file's overview stays drawn.
  }
}

// ---- the pointer ----

const pointerX = (e) => e.clientX - scroller().getBoundingClientRect().left;

// The edge under pixel `x`: {i, edge} of the nearest one within reach, or null.
function edgeAt(x) {
  const reach = EDGE_REACH / view.scale;
  const t = timeAt(view, x);
  const [first, last] = visibleRange(session.clips, t - reach, t + reach);
  let best = null;
  let distance = EDGE_REACH + 0.01;
  for (let i = first; i < last; i += 1) {
    const c = session.clips[i];
    for (const edge of ['start', 'end']) {
      const d = Math.abs(xAt(view, c[edge]) - x);
      // Where one clip ends as the next starts, the pointer's side of the edge picks the clip.
      if (d < distance || (d === distance && t > c.start && t < c.end)) {
        best = { i, edge };
        distance = d;
      }
    }
  }
  return best;
}

function dragTo(x, free) {
  const items = session.clips;
  let t = timeAt(view, x);
  if (!free) t = snapTime(t, edges, SNAP_REACH / view.scale);
  const { min, max } = edgeLimits(items, drag.i, drag.edge, view.duration);
  drag.t = roundTime(Math.min(max, Math.max(min, t)));
  schedule();
}

function onPointerDown(e) {
  if (e.button !== 0 || !session.clips.length) return;
  const x = pointerX(e);
  const hit = edgeAt(x);
  canvas().setPointerCapture(e.pointerId);
  if (hit) {
    drag = { ...hit, from: session.clips[hit.i][hit.edge], t: session.clips[hit.i][hit.edge] };
    e.preventDefault();
  } else {
    press = { x, moved: false };
  }
}

function onPointerMove(e) {
  const x = pointerX(e);
  if (drag) {
    dragTo(x, e.altKey);
    return;
  }
  if (press) {
    if (Math.abs(x - press.x) > 3) press.moved = true;
    return;
  }
  canvas().style.cursor = edgeAt(x) ? 'ew-resize' : 'pointer';
}

function onPointerUp(e) {
  const x = pointerX(e);
  if (drag) {
    dragTo(x, e.altKey);
    const { i, edge, t, from } = drag;
    drag = null;
    schedule();
    if (t !== from) {
      const items = moveEdge(clipItems(), i, edge, t, view.duration);
      setClips(items, { label: `mover o ${edge === 'start' ? 'início' : 'fim'} do trecho ${i + 1}` });
      say(`Trecho ${i + 1}: de ${formatTime(items[i].start)} a ${formatTime(items[i].end)}.`);
    }
    return;
  }
  if (press && !press.moved) playFrom(timeAt(view, x));
  press = null;
}

// Plays from `t`: the clip there from that point, or from a gap the next clip from its start.
function playFrom(t) {
  const items = session.clips;
  let i = clipAt(items, t);
  let at = t;
  if (i < 0) {
    i = clipFrom(items, t);
    if (i < 0) return;
    at = items[i].start;
  }
  setCursor(at);
  publish('reveal', { index: i });
  const c = items[i];
  playAt(i, (at - c.start) / Math.max(1e-6, c.end - c.start));
}

function onWheel(e) {
  if (!view.duration) return;
  e.preventDefault();
  const lines = e.deltaMode === 1 ? 30 : e.deltaMode === 2 ? 300 : 1;
  if (e.shiftKey || Math.abs(e.deltaX) > Math.abs(e.deltaY)) {
    applyView({ offset: view.offset + (e.shiftKey ? e.deltaY : e.deltaX) * lines });
    return;
  }
  zoomBy(Math.exp(-e.deltaY * lines * 0.0015), pointerX(e));
}

function onKeydown(e) {
  if (e.target !== scroller() || e.altKey || e.ctrlKey || e.metaKey) return;
  const at = session.cursor !== null && xAt(view, session.cursor) >= 0 && xAt(view, session.cursor) <= view.width
    ? xAt(view, session.cursor) : view.width / 2;
  if (e.key === '+' || e.key === '=') zoomBy(1.5, at);
  else if (e.key === '-' || e.key === '_') zoomBy(1 / 1.5, at);
  else if (e.key === '0') fitAll();
  else if (e.key === 'Enter' || e.key === ' ') playFrom(session.cursor ?? timeAt(view, 0));
  else return;
  e.preventDefault();
}

// After an edit the listening position never rests where no clip is any more (a clip deleted,
// an edge moved past it): it goes to the start of the next clip, or away when none follows.
function keepCursorInClips() {
  const t = session.cursor;
  if (t === null || clipAt(session.clips, t) >= 0) return;
  const next = clipFrom(session.clips, t);
  setCursor(next >= 0 ? session.clips[next].start : null);
}

// While a clip plays, the view follows the cursor when it runs off the right.
function followCursor(t) {
  if (t === null || !view.duration || drag) {
    lastCursorX = null;
    schedule();
    return;
  }
  const x = xAt(view, t);
  const wasInView = lastCursorX !== null && lastCursorX >= 0 && lastCursorX <= view.width;
  if (wasInView && x > view.width - 8 && playingIndex() >= 0) applyView({ offset: view.offset + x - view.width * 0.1 });
  lastCursorX = xAt(view, t);
  schedule();
}

export function initTimeline() {
  readColors();
  const s = scroller();
  const c = canvas();
  s.addEventListener('scroll', () => {
    scrolledTo = s.scrollLeft;
    if (Math.abs(scrolledTo - view.offset) < 0.5) return;
    view.offset = scrolledTo;
    fitted = false;
    describe();
    schedule();
    fetchDetailSoon();
  }, { passive: true });
  s.addEventListener('wheel', onWheel, { passive: false });
  s.addEventListener('keydown', onKeydown);
  c.addEventListener('pointerdown', onPointerDown);
  c.addEventListener('pointermove', onPointerMove);
  c.addEventListener('pointerup', onPointerUp);
  c.addEventListener('pointercancel', () => {
    drag = null;
    press = null;
    schedule();
  });
  $('tl-zoom-in').addEventListener('click', () => zoomBy(2));
  $('tl-zoom-out').addEventListener('click', () => zoomBy(0.5));
  $('tl-fit').addEventListener('click', fitAll);
  new ResizeObserver(measure).observe(s);

  subscribe('session', () => {
    active = 0;
    if (session.token) loadOverview();
  });
  subscribe('clips', ({ recut }) => {
    if (recut) loadSilences(session.token, fetchTicket);
    keepCursorInClips();
    schedule();
  });
  subscribe('selection', schedule);
  subscribe('cursor', followCursor);
  subscribe('active', ({ index }) => {
    active = index;
    revealClip(index);
  });
}
