// The edit history: a stack of steps to undo and another of steps to redo. A step is whatever
// the editor records (the list before and after an edit, and what to call it); this file only
// keeps the order. No DOM here, so node can test it on its own.

export function createHistory({ limit = 500 } = {}) {
  const done = [];
  const undone = [];
  return {
    // A new edit: what was undone can no longer be redone. The oldest steps go past `limit`.
    push(step) {
      done.push(step);
      if (done.length > limit) done.splice(0, done.length - limit);
      undone.length = 0;
    },
    // The step to undo, moved to the redo stack; null when there is none.
    undo() {
      const step = done.pop() ?? null;
      if (step) undone.push(step);
      return step;
    },
    redo() {
      const step = undone.pop() ?? null;
      if (step) done.push(step);
      return step;
    },
    clear() {
      done.length = 0;
      undone.length = 0;
    },
    get canUndo() { return done.length > 0; },
    get canRedo() { return undone.length > 0; },
    // The steps that can be undone, oldest first (what a project keeps), and putting them back.
    get steps() { return done.slice(); },
    load(steps) {
      done.length = 0;
      undone.length = 0;
      done.push(...steps.slice(-limit));
    },
    // The steps' labels, for the buttons' names.
    get nextUndo() { return done[done.length - 1] ?? null; },
    get nextRedo() { return undone[undone.length - 1] ?? null; },
  };
}
