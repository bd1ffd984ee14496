// The subtitle tab's list of cues: a row a cue with its times, its text, how fast it reads and
// its longest line (marked, in words as well as colour, when past the reading limits), and its
// buttons. The rows are drawn once; an edit redraws only the rows it changed, so that a list of
// thousands of cues stays quick. The buttons are handled by one listener on the list.
import { $, el, icon } from '../dom.js';
import { changedSpan, cueStats, overLimits } from '../cues.js';
import { READING_LIMITS, formatTime, plural } from '../format.js';

const list = () => $('cue-list');

// "17,2 car/s" with what is wrong, and the longest line with its count of lines.
export function statsParts(cue) {
  const s = cueStats(cue, READING_LIMITS);
  const cps = Number.isFinite(s.cps) ? s.cps.toFixed(1).replace('.', ',') : '—';
  const speed = {
    text: s.fast ? `${cps} car/s · rápida` : `${cps} car/s`,
    over: s.fast,
    label: `${cps} caracteres por segundo${s.fast ? `, acima do limite de ${READING_LIMITS.chars_per_second}` : ''}`,
  };
  const notes = [];
  if (s.wide) notes.push('longa');
  if (s.many) notes.push(`${s.lines} linhas`);
  const line = {
    text: `${s.longest} car./linha${notes.length ? ` · ${notes.join(', ')}` : ''}`,
    over: s.wide || s.many,
    label: `linha mais longa com ${s.longest} caracteres${s.wide ? `, acima do limite de ${READING_LIMITS.chars_per_line}` : ''}${s.many ? `, ${s.lines} linhas, acima do limite de ${READING_LIMITS.lines_per_cue}` : ''}`,
  };
  return { speed, line, over: overLimits(s) };
}

export function statsNodes(cue) {
  const { speed, line } = statsParts(cue);
  const chip = (cls, p) => el('span', {
    class: `cue-stat ${cls}`, 'data-over': String(p.over), text: p.text, title: p.label,
  });
  return [chip('cue-cps', speed), chip('cue-width', line)];
}

export function cueRow(c, i, playing = false) {
  const play = el('button', {
    type: 'button', class: 'icon-button cue-play', 'data-action': 'play', 'aria-label': `${playing ? 'Parar' : 'Ouvir'} legenda ${i + 1}`, 'aria-pressed': String(playing),
  }, icon(playing ? 'stop' : 'play'));
  const edit = el('button', {
    type: 'button', class: 'button secondary small cue-edit', 'data-action': 'edit', text: 'Editar', 'aria-label': `Editar legenda ${i + 1}`,
  });
  return el('li', { class: 'cue', 'data-index': String(i) },
    el('span', { class: 'cue-num', text: String(i + 1) }),
    el('span', { class: 'cue-time', text: `${formatTime(c.start)} → ${formatTime(c.end)}` }),
    el('p', { class: 'cue-text', text: c.text }),
    el('span', { class: 'cue-stats' }, ...statsNodes(c)),
    el('span', { class: 'cue-actions' }, play, edit));
}

// How many cues pass the limits.
export const countOver = (cues) => cues.reduce((n, c) => n + (statsParts(c).over ? 1 : 0), 0);

export function showSummary(cues) {
  const last = cues.length ? cues[cues.length - 1].end : 0;
  const over = countOver(cues);
  const parts = [plural(cues.length, 'legenda', 'legendas'), `até ${formatTime(last)}`];
  if (over) parts.push(`${over} acima dos limites de leitura`);
  $('subs-summary').textContent = parts.join(' · ');
}

export function renderAll(cues) {
  const frag = document.createDocumentFragment();
  cues.forEach((c, i) => frag.append(cueRow(c, i)));
  list().replaceChildren(frag);
  showSummary(cues);
}

// Redraws the rows that differ between `before` and `after`: those in between when the count is
// the same, else every row from the first change on (their numbers moved).
export function renderChange(before, after) {
  const { head, tail } = changedSpan(before, after);
  const rows = list().children;
  const end = before.length === after.length ? after.length - tail : after.length;
  for (let i = head; i < end; i += 1) {
    const row = cueRow(after[i], i);
    if (i < rows.length) rows[i].replaceWith(row);
    else list().append(row);
  }
  while (rows.length > after.length) rows[rows.length - 1].remove();
  showSummary(after);
}

export const rowAt = (i) => list().children[i] ?? null;

// One listener for the buttons of every row: `on.play(i)`, `on.edit(i)`.
export function listenToRows(on) {
  list().addEventListener('click', (e) => {
    const button = e.target.closest('button[data-action]');
    const row = button?.closest('.cue');
    if (!row || row.parentElement !== list() || row.querySelector('.cue-editor')) return;
    const i = Number(row.dataset.index);
    if (button.dataset.action === 'play') on.play(i);
    else if (button.dataset.action === 'edit') on.edit(i);
  });
}
