// A batch in the cut tab: several files cut one after another with the form's settings, each
// finished one opened in the clip list like a single cut (the names and selections typed for a
// file are kept while another one is on view), and "Exportar todos", which exports every ready
// file with the export panel's settings into a subfolder of its own.
import { cancelRequest, errorText, postJson, uploadFile } from '../api.js';
import {
  addFiles, childPath, clearQueue as emptyQueue, counts, createQueue, fileStem, moveTo, nextWaiting, removeEntry,
  retryFailed, safeName,
} from '../batch.js';
import { $, el } from '../dom.js';
import {
  buildExportRequest, isNamePattern, newJobId, plural, uploadUrl,
} from '../format.js';
import {
  hasUnsavedEdits, hasUnsavedNames, markExported, restoreChoices, session, startSession,
} from '../store.js';
import { showError } from './banners.js';
import { syncClips } from './clip-sync.js';
import { busyText, checkedCutCfg, dropCutFile } from './cut-form.js';
import { chooseFolder, makeBusy, openFolder } from './forms.js';
import { makeQueueView, showQueuedFiles } from './batch-queue.js';

const queue = createQueue();
let view = null;
let busy = null;
let running = false; // the queue is being processed
let exporting = false;
let exportCancelled = false; // Cancel pressed during "Exportar todos"
let exportJob = null; // the job of the export running for one file of the batch
let request = null; // the upload of the running file
let cancelled = false;
let shown = null; // the entry whose clips are on view
let dropTexts = null; // the drop zone's own words, for when the queue empties

export const batchLoaded = () => queue.entries.length > 0;

// What the user chose for each clip of an entry: kept while another file is on view.
function freshChoices(reply) {
  const n = Array.isArray(reply.clips) ? reply.clips.length : 0;
  return { checked: Array(n).fill(true), names: Array(n).fill(''), exportedNames: [] };
}

// The file on view is known by its File: edits, re-cuts and the list sent before listening give
// its session new tokens, and they are still its clips.
const onView = (entry) => Boolean(entry && entry.state === 'ready' && entry === shown
  && session.token && session.file === entry.file);

// The clips and choices of the file on view, read back from the session before it is replaced
// or exported. Callers send an edited list first (syncClips), so the token kept holds the clips
// kept.
function keepShown() {
  if (!onView(shown)) return;
  const { clips } = session;
  shown.result.choices = {
    checked: clips.map((c) => c.checked), names: clips.map((c) => c.name), exportedNames: clips.map((c) => c.exported),
  };
  shown.result.reply = {
    ...shown.result.reply,
    token: session.token,
    clips: clips.map((c) => ({
      start: c.start, end: c.end, duration: c.duration, text: c.text,
    })),
    waveforms: clips.map((c) => c.wave),
  };
  shown.result.mode = session.mode;
  shown.result.edited = session.edited;
}

// Sends the file on view's edited list, so that its token holds the clips as shown; false (the
// reason on a banner) when it could not.
async function syncShown() {
  return !onView(shown) || session.synced || syncClips();
}

function render() {
  view.render(queue, onView(shown) ? shown.id : null);
  if (batchLoaded()) {
    showQueuedFiles('cut', queue);
  } else {
    $('cut-drop').dataset.empty = 'true';
    $('cut-file-name').textContent = dropTexts.name;
    $('cut-file-info').textContent = dropTexts.info;
  }
  const c = counts(queue);
  const exportAll = $('cut-batch-export');
  exportAll.hidden = c.ready === 0;
  exportAll.disabled = running || exporting;
  if (!exporting) exportAll.textContent = `Exportar todos (${plural(c.ready, 'arquivo', 'arquivos')})`;
  $('cut-batch-export-cancel').hidden = !exporting;
  $('cut-batch-clear').disabled = running || exporting;
}

function status(text) {
  $('cut-batch-status').textContent = text;
}

export function addCutFiles(files) {
  const r = addFiles(queue, files);
  if (r.error) {
    showError(r.error, { title: 'Arquivos demais' });
    return;
  }
  // The file chosen alone before is not part of the batch.
  dropCutFile();
  status('');
  render();
  $('cut-submit').focus();
}

async function openEntry(entry) {
  if (onView(entry)) return;
  // The clips of a file cut alone are not kept anywhere else.
  if (!onView(shown) && hasUnsavedEdits()
      && !window.confirm('Abrir outro arquivo descarta as edições que você fez nos trechos e ainda não exportou. Continuar?')) return;
  if (!onView(shown) && !hasUnsavedEdits() && hasUnsavedNames()
      && !window.confirm('Abrir outro arquivo descarta os nomes que você digitou e ainda não exportou. Continuar?')) return;
  if (!(await syncShown())) return;
  keepShown();
  shown = entry;
  const { reply, mode } = entry.result;
  startSession(reply, { file: entry.file, mode });
  session.edited = Boolean(entry.result.edited);
  const kept = entry.result.choices;
  if (kept) restoreChoices(kept);
  render();
}

function removeFromQueue(entry) {
  if (entry.state === 'ready' && !onView(entry)
      && !window.confirm(`Tirar ${entry.name} da fila descarta os trechos dele. Continuar?`)) return;
  if (!removeEntry(queue, entry.id)) return;
  if (shown === entry) shown = null;
  render();
}

// Empties the queue, asking first when it holds cut files; true once it is empty.
function clearQueue() {
  if (running || exporting) return false;
  if (counts(queue).ready > 0 && !window.confirm('Limpar a fila descarta os trechos dos arquivos prontos que não estão na tela. Continuar?')) return false;
  emptyQueue(queue);
  shown = null;
  status('');
  render();
  return true;
}

// One file chosen while a queue exists: the user says whether it joins the queue or is cut
// alone (the queue then emptied); nothing happens on Cancelar. Resolves to 'add', 'alone' or
// null.
export function askQueueOrAlone(file) {
  const dialog = $('queue-choice-dialog');
  const before = document.activeElement;
  $('queue-choice-text').textContent = `${file.name}: adicionar à fila de ${plural(queue.entries.length, 'arquivo', 'arquivos')}, ou cortar só este arquivo e deixar a fila de lado?`;
  dialog.returnValue = '';
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => {
      if (before && before.isConnected) before.focus();
      const answer = dialog.returnValue;
      if (answer === 'add') {
        addCutFiles([file]);
        resolve('add');
      } else if (answer === 'alone' && clearQueue()) {
        resolve('alone');
      } else {
        resolve(null);
      }
    }, { once: true });
    dialog.showModal();
    $('queue-choice-add').focus();
  });
}

// Whether the clips on view are those of a file of the queue.
const viewIsOfQueue = () => Boolean(session.token) && queue.entries.some((e) => e.file === session.file);

// Cuts one file; a failure stays with its entry and never stops the queue.
async function cutEntry(entry, cfg, position, total) {
  moveTo(entry, 'sending');
  render();
  const label = $('cut-submit').querySelector('span');
  label.textContent = `Cortando ${position} de ${total}…`;
  busy.upload(0, entry.file.size);
  const job = newJobId();
  const req = uploadFile(uploadUrl('/api/processar', entry.name, cfg, job), entry.file, {
    onProgress: (sent, size) => busy.upload(sent, size),
    onSent: () => {
      if (entry.state === 'sending') moveTo(entry, 'working');
      render();
      busy.working(`${entry.name}: ${busyText(cfg.mode)}`, job);
    },
  });
  req.job = job;
  request = req;
  try {
    const reply = await req.promise;
    if (reply.error) {
      moveTo(entry, 'failed', reply.error);
    } else {
      moveTo(entry, 'ready', { reply, mode: cfg.mode, choices: null });
      entry.result.choices = freshChoices(reply);
    }
  } catch (e) {
    // Cancelled: the file waits again, and the queue stops.
    if (e.name === 'AbortError') moveTo(entry, 'waiting');
    else moveTo(entry, 'failed', errorText(e));
  } finally {
    request = null;
  }
}

export async function runCutBatch() {
  if (running || exporting) return;
  // With nothing left to cut, the button tries the failed files again (the key may have been
  // stored since, or the settings changed).
  if (!nextWaiting(queue)) retryFailed(queue);
  if (!nextWaiting(queue)) {
    status('Todos os arquivos da fila já foram cortados.');
    return;
  }
  const cfg = await checkedCutCfg();
  if (!cfg || running) return;
  running = true;
  cancelled = false;
  status('');
  render();
  try {
    for (let entry = nextWaiting(queue); entry && !cancelled; entry = nextWaiting(queue)) {
      const c = counts(queue);
      await cutEntry(entry, cfg, c.ready + c.failed + 1, c.total);
      // The first file ready is shown at once, as a single cut would be, in place of a file cut
      // alone before the queue was made.
      if (entry.state === 'ready' && !viewIsOfQueue()) await openEntry(entry);
      render();
    }
  } finally {
    running = false;
    busy.done();
    const c = counts(queue);
    status(cancelled
      ? `Cancelado. ${plural(c.waiting, 'arquivo aguarda', 'arquivos aguardam')}; clique em Cortar áudio para continuar.`
      : `${plural(c.ready, 'arquivo pronto', 'arquivos prontos')}${c.failed ? `, ${c.failed} com falha` : ''}.`);
    render();
  }
}

// The export panel's settings as they are on screen (its fields exist while no file is open).
function exportSettings() {
  return {
    format: document.querySelector('#export-form input[name=format]:checked')?.value || 'mp3',
    bitrate: $('exp-bitrate').value,
    fade: $('exp-fade').value,
    // What was typed for one file names no other file of the batch; a pattern of file names
    // ("{arquivo}_parte") does.
    prefix: isNamePattern($('exp-prefix').value) ? $('exp-prefix').value : '',
    join: $('exp-join').checked,
    joinName: isNamePattern($('exp-join-name').value) ? $('exp-join-name').value : '',
    srt: $('exp-srt').checked,
    subtitleFormat: $('exp-subs-format').value,
    numbering: $('exp-numbering').value,
  };
}

async function exportAll() {
  if (running || exporting) return;
  const folder = $('cut-batch-folder').value.trim();
  if (!folder) {
    showError('Escolha a pasta de destino: cada arquivo vai para uma subpasta dela, com o nome do arquivo.', {
      title: 'Falta a pasta de destino',
      action: { label: 'Escolher pasta', run: () => $('cut-batch-folder').focus() },
    });
    $('cut-batch-folder').focus();
    return;
  }
  if (!(await syncShown())) return;
  keepShown();
  const ready = queue.entries.filter((e) => e.state === 'ready');
  if (!ready.length) return;
  const s = exportSettings();
  const button = $('cut-batch-export');
  exporting = true;
  exportCancelled = false;
  render();
  const written = [];
  const failed = [];
  let stoppedAt = null; // the file whose export a Cancel stopped
  try {
    for (const [k, entry] of ready.entries()) {
      if (exportCancelled) break;
      button.textContent = `Exportando ${k + 1} de ${ready.length}…`;
      status(`Exportando ${entry.name}: ${k} de ${plural(ready.length, 'arquivo feito', 'arquivos feitos')}…`);
      const { reply } = entry.result;
      const kept = entry.result.choices;
      const selected = [];
      kept.checked.forEach((on, i) => { if (on) selected.push(i); });
      const built = buildExportRequest({
        token: reply.token,
        pasta: childPath(folder, entry.stem),
        settings: { format: s.format, bitrate: s.bitrate, fade: s.fade, prefix: s.prefix },
        clips: reply.clips,
        selected,
        names: kept.names,
        join: s.join,
        joinName: s.joinName,
        srt: s.srt && reply.clips.some((c) => typeof c.text === 'string' && c.text.trim() !== ''),
        subtitleFormat: s.subtitleFormat,
        numbering: s.numbering,
        stem: safeName(fileStem(entry.name)),
      });
      if (built.problems) {
        failed.push({ entry, message: built.problems.map((p) => p.message).join('\n') });
        continue;
      }
      try {
        exportJob = newJobId();
        const r = await postJson(`/api/exportar?job=${encodeURIComponent(exportJob)}`, built.body);
        exportJob = null;
        if (r.cancelado) {
          // The files written whole before the Cancel stay; the rest of this file is not written.
          stoppedAt = { entry, total: r.total || 0 };
          break;
        }
        if (r.error) {
          failed.push({ entry, message: r.error });
        } else {
          const items = built.body.join ? [] : selected.map((index, pos) => ({ index, nome: built.body.items[pos].nome }));
          for (const { index, nome } of items) kept.exportedNames[index] = nome;
          entry.result.edited = false;
          if (onView(entry)) markExported(session.generation, items);
          written.push({ entry, pasta: r.pasta, total: r.total });
        }
      } catch (e) {
        exportJob = null;
        failed.push({ entry, message: errorText(e) });
      }
    }
  } finally {
    exporting = false;
    exportJob = null;
    render();
  }
  showSummary(folder, written, failed, exportCancelled ? { stoppedAt, notStarted: ready.length - written.length - failed.length - (stoppedAt ? 1 : 0) } : null);
}

// Stops "Exportar todos": the file being exported keeps only its clips already written whole, and
// the files after it are not started.
function cancelExportAll() {
  if (!exporting || exportCancelled) return;
  exportCancelled = true;
  $('cut-batch-export').textContent = 'Cancelando…';
  if (exportJob) postJson(`/api/cancelar?job=${encodeURIComponent(exportJob)}`).catch(() => {});
}

// What an export of the whole batch wrote, and what it could not write and why.
function showSummary(folder, written, failed, cancel = null) {
  const box = $('cut-batch-status');
  const files = written.reduce((sum, w) => sum + (w.total || 0), 0);
  const lead = written.length
    ? `${plural(written.length, 'arquivo exportado', 'arquivos exportados')} (${plural(files, 'trecho salvo', 'trechos salvos')}) em subpastas de `
    : 'Nenhum arquivo foi exportado para ';
  const parts = [document.createTextNode(lead), el('code', { text: folder }), document.createTextNode('.')];
  if (cancel) {
    const stopped = cancel.stoppedAt
      ? ` A exportação de ${cancel.stoppedAt.entry.name} parou: ${plural(cancel.stoppedAt.total, 'trecho foi gravado inteiro', 'trechos foram gravados inteiros')}.`
      : '';
    const left = cancel.notStarted > 0 ? ` ${plural(cancel.notStarted, 'arquivo não foi exportado', 'arquivos não foram exportados')}.` : '';
    parts.unshift(document.createTextNode(`Exportação cancelada.${stopped}${left} `));
  }
  if (failed.length) {
    parts.push(document.createTextNode(` ${plural(failed.length, 'falhou', 'falharam')}:`));
    parts.push(el('ul', { class: 'batch-failures' }, ...failed.map((f) => el('li', { text: `${f.entry.name}: ${f.message}` }))));
  }
  if (written.length) {
    const open = el('button', { type: 'button', class: 'button secondary small', text: 'Abrir pasta' });
    open.addEventListener('click', () => openFolder(folder));
    parts.push(el('div', {}, open));
  }
  box.replaceChildren(...parts);
}

export function initCutBatch() {
  dropTexts = { name: $('cut-file-name').textContent, info: $('cut-file-info').textContent };
  view = makeQueueView('cut', { onOpen: openEntry, onRemove: removeFromQueue });
  busy = makeBusy('cut', 'Cortar áudio');
  const folder = $('cut-batch-folder');
  // The same folder as the export panel's, which remembers it.
  folder.value = $('exp-folder').value;
  folder.addEventListener('input', () => {
    $('exp-folder').value = folder.value;
    $('exp-folder').dispatchEvent(new Event('input', { bubbles: true }));
  });
  $('exp-folder').addEventListener('input', (e) => {
    if (e.target.value !== folder.value) folder.value = e.target.value;
  });
  $('cut-batch-choose').addEventListener('click', () => chooseFolder(folder, $('cut-batch-choose')));
  $('cut-batch-export').addEventListener('click', exportAll);
  $('cut-batch-export-cancel').addEventListener('click', cancelExportAll);
  $('cut-batch-clear').addEventListener('click', clearQueue);
  $('cut-cancel').addEventListener('click', () => {
    if (!running) return;
    cancelled = true;
    cancelRequest(request);
  });
  render();
}
