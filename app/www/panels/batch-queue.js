// The queue of a batch as the side column shows it: one row per file with its state, the error
// of a failed one, a button to remove a file that is not running and, where the tab can show a
// finished file, a button to open it. Both tabs use it; each owns the elements named
// `${prefix}-batch…` in index.html and the work the queue stands for.
import { $, el } from '../dom.js';
import { STATE_TEXT, counts, isRunning } from '../batch.js';
import { formatBytes, plural } from '../format.js';

// `onOpen(entry)` makes a ready row a button that opens it (null: rows are not opened);
// `onRemove(entry)` is called for the row's remove button.
export function makeQueueView(prefix, { onOpen = null, onRemove }) {
  const box = $(`${prefix}-batch`);
  const list = $(`${prefix}-batch-list`);
  const title = $(`${prefix}-batch-title`);

  function row(entry, openId) {
    const state = el('span', { class: `batch-state ${entry.state}`, text: STATE_TEXT[entry.state] });
    const name = onOpen && entry.state === 'ready'
      ? el('button', { type: 'button', class: 'link batch-name', text: entry.name, title: `Abrir ${entry.name}`, 'aria-current': entry.id === openId ? 'true' : 'false' })
      : el('span', { class: 'batch-name', text: entry.name, title: entry.name });
    if (onOpen && entry.state === 'ready') name.addEventListener('click', () => onOpen(entry));
    const li = el('li', { class: `batch-item ${entry.state}${entry.id === openId ? ' open' : ''}`, 'data-id': String(entry.id) },
      el('div', { class: 'batch-line' }, name, state));
    if (!isRunning(entry)) {
      const remove = el('button', { type: 'button', class: 'ghost small batch-remove', text: '×', 'aria-label': `Tirar ${entry.name} da fila` });
      remove.addEventListener('click', () => onRemove(entry));
      li.querySelector('.batch-line').append(remove);
    }
    if (entry.state === 'failed') li.append(el('p', { class: 'batch-error', text: entry.error }));
    return li;
  }

  return {
    // Draws the whole queue; `openId` marks the row whose file is on view.
    render(queue, openId = null) {
      box.hidden = queue.entries.length === 0;
      const c = counts(queue);
      title.textContent = `Fila · ${plural(c.total, 'arquivo', 'arquivos')}`;
      list.replaceChildren(...queue.entries.map((e) => row(e, openId)));
    },
  };
}

// The drop zone of a tab holding a batch: how many files, and their size together.
export function showQueuedFiles(prefix, queue) {
  const size = queue.entries.reduce((sum, e) => sum + (e.file?.size || 0), 0);
  $(`${prefix}-drop`).dataset.empty = queue.entries.length ? 'false' : 'true';
  $(`${prefix}-file-name`).textContent = `${plural(queue.entries.length, 'arquivo', 'arquivos')} na fila`;
  $(`${prefix}-file-info`).textContent = formatBytes(size);
}
