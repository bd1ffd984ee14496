// Pure geometry of the timeline: which span of the audio a view of a given width shows at a
// zoom, and how zooming around a point and scrolling keep it inside the audio. No DOM here.
//
// A view is {duration, width, scale, offset}: `scale` in pixels per second, `offset` the
// scrolled pixels (the time at the left edge is offset / scale).

// The closest zoom: a twentieth of a second a pixel. Further in, a 16-bit-wide canvas and the
// browser's largest layout size would be the limits for an hour of audio.
export const MAX_SCALE = 400;
// The widest scroll area the page lays out, in pixels; far below the browser's own limit.
export const MAX_TRACK = 8_000_000;

// The zoom that shows the whole audio in `width` pixels.
export const fitScale = (duration, width) => (duration > 0 && width > 0 ? width / duration : 1);

export function scaleLimits(duration, width) {
  const min = fitScale(duration, width);
  const max = Math.max(min, Math.min(MAX_SCALE, duration > 0 ? MAX_TRACK / duration : MAX_SCALE));
  return { min, max };
}

export const trackWidth = (view) => Math.max(view.width, Math.round(view.duration * view.scale));

export function clampOffset(view, offset) {
  return Math.min(Math.max(0, trackWidth(view) - view.width), Math.max(0, offset));
}

export const timeAt = (view, x) => (view.offset + x) / view.scale;
export const xAt = (view, t) => t * view.scale - view.offset;

// The span of the audio in view, in seconds.
export function span(view) {
  return { from: timeAt(view, 0), to: Math.min(view.duration, timeAt(view, view.width)) };
}

// The view zoomed by `factor` with the time under pixel `x` kept under it.
export function zoomAround(view, factor, x) {
  const { min, max } = scaleLimits(view.duration, view.width);
  const scale = Math.min(max, Math.max(min, view.scale * factor));
  const t = timeAt(view, x);
  const next = { ...view, scale };
  return { ...next, offset: clampOffset(next, t * scale - x) };
}

// The view scrolled, if need be, so that [from, to] shows with a margin; a span wider than the
// view shows from its start.
export function reveal(view, from, to, margin = 24) {
  const a = xAt(view, from);
  const b = xAt(view, to);
  let offset = view.offset;
  if (b - a > view.width - 2 * margin || a < margin) offset += a - margin;
  else if (b > view.width - margin) offset += b - (view.width - margin);
  return { ...view, offset: clampOffset(view, offset) };
}

// Ticks of the time ruler: the first step of the list that leaves at least `minGap` pixels
// between two labels.
const STEPS = [0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600];

export function tickStep(scale, minGap = 70) {
  return STEPS.find((s) => s * scale >= minGap) ?? STEPS[STEPS.length - 1];
}

// The largest of the bars of `bars` (spread evenly over [spanFrom, spanTo]) that fall within
// [from, to]; the bar under the span when it is narrower than one bar. Draws a pixel column.
export function peakBetween(bars, spanFrom, spanTo, from, to) {
  const n = bars.length;
  if (!n || !(spanTo > spanFrom)) return 0;
  const per = n / (spanTo - spanFrom);
  let a = Math.floor((from - spanFrom) * per);
  let b = Math.ceil((to - spanFrom) * per);
  a = Math.max(0, Math.min(n - 1, a));
  b = Math.max(a + 1, Math.min(n, b));
  let peak = 0;
  for (let k = a; k < b; k += 1) if (bars[k] > peak) peak = bars[k];
  return peak;
}
