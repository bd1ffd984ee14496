// Undo and redo of the clip edits: the buttons of the edit bar, Ctrl+Z and Ctrl+Shift+Z (or
// Ctrl+Y). Every edit published on 'clips' with a label is a step; undoing one shows the list as
// it was, with the names and choices the clips have now (editing.js). A new cut starts afresh.
import { $ } from '../dom.js';
import { withCurrentChoices } from '../editing.js';
import { createHistory } from '../history.js';
import {
  clipItems, indexOfId, session, setClips, subscribe,
} from '../store.js';

const history = createHistory();
// The last names and choices known of every clip that left the list, by clip, kept as it
// leaves: undo or redo that brings a clip back brings back what it had last, which may be newer
// than the step's own copy (a name typed after the edit). Clips on the list are read there.
const remembered = new Map();

function showButtons() {
  const undo = $('edit-undo');
  const redo = $('edit-redo');
  undo.disabled = !history.canUndo;
  redo.disabled = !history.canRedo;
  undo.title = history.canUndo ? `Desfazer: ${history.nextUndo.label} (Ctrl+Z)` : 'Nada a desfazer';
  redo.title = history.canRedo ? `Refazer: ${history.nextRedo.label} (Ctrl+Shift+Z)` : 'Nada a refazer';
}

function say(text) {
  $('edit-status').textContent = text;
}

function restore(items, step, verb) {
  // The row to focus: the first clip that differs between the two lists.
  const now = session.clips;
  let focus = items.findIndex((c, i) => c.id !== now[i]?.id || c.start !== now[i].start || c.end !== now[i].end);
  if (focus < 0) focus = Math.min(items.length - 1, now.length);
  // A new cut undone or redone brings back the mode and settings its clips were cut with.
  const cut = verb === 'Desfeito' ? step.cutBefore : step.cutAfter;
  const recut = cut.mode !== session.mode || cut.cfg !== session.cfg;
  const latest = (id, at) => {
    const i = indexOfId(id, at);
    return i >= 0 ? session.clips[i] : remembered.get(id);
  };
  setClips(withCurrentChoices(items, latest), {
    focus, restoring: true, ...(recut ? cut : {}),
  });
  say(`${verb}: ${step.label}.`);
  showButtons();
}

// The steps that can be undone now, oldest first, and putting back steps kept in a project.
export const historySteps = () => history.steps;

export function loadHistory(steps) {
  history.load(steps);
  showButtons();
}

export function undo() {
  const step = history.undo();
  if (step) restore(step.before, step, 'Desfeito');
}

export function redo() {
  const step = history.redo();
  if (step) restore(step.after, step, 'Refeito');
}

// In a text field the keys undo its typing, as everywhere else.
const typing = (node) => node && (node.tagName === 'TEXTAREA' || (node.tagName === 'INPUT' && /^(text|password|search)$/.test(node.type)));

function onKeydown(e) {
  if (!(e.ctrlKey || e.metaKey) || e.altKey || typing(e.target) || !session.token) return;
  if ($('view-cut').hidden || e.target.closest?.('dialog')) return;
  const key = e.key.toLowerCase();
  if (key === 'z' && !e.shiftKey) undo();
  else if ((key === 'z' && e.shiftKey) || key === 'y') redo();
  else return;
  e.preventDefault();
}

export function initEditHistory() {
  $('edit-undo').addEventListener('click', undo);
  $('edit-redo').addEventListener('click', redo);
  document.addEventListener('keydown', onKeydown);
  subscribe('clips', ({
    before, removed, cutBefore, label, restoring,
  }) => {
    if (removed.length) {
      const gone = new Set(removed);
      for (const c of before) if (gone.has(c.id)) remembered.set(c.id, c);
    }
    if (!label || restoring) return;
    history.push({
      label, before, after: clipItems(), cutBefore, cutAfter: { mode: session.mode, cfg: session.cfg, detection: session.detection },
    });
    showButtons();
  });
  subscribe('session', () => {
    history.clear();
    remembered.clear();
    say('');
    showButtons();
  });
  showButtons();
}
