// A batch in the subtitle tab: several recordings transcribed one after another with the form's
// settings, each one's subtitle file saved into the chosen folder as soon as its cues arrive,
// named after the recording (two recordings of the same name get distinct files). Files of those
// names already in the folder are asked about once, before anything is sent. A recording done
// opens its cues in the tab's editor.
import { cancelRequest, errorText, postJson, uploadFile } from '../api.js';
import {
  addFiles, clearQueue as emptyQueue, counts, createQueue, moveTo, nextWaiting, removeEntry, retryFailed,
  uploadName,
} from '../batch.js';
import { $, el } from '../dom.js';
import { newJobId, plural, uploadUrl } from '../format.js';
import { showError } from './banners.js';
import { makeQueueView, showQueuedFiles } from './batch-queue.js';
import { chooseFolder, makeBusy, openFolder } from './forms.js';
import {
  askBeforeSaving, checkedSubsCfg, dropSubsFile, showCues, subtitleFormat,
} from './subtitles.js';

const queue = createQueue();
let view = null;
let busy = null;
let running = false;
let request = null;
let cancelled = false;
let dropTexts = null;
let openId = null; // the recording whose cues are on view

export const subsBatchLoaded = () => queue.entries.length > 0;

function render() {
  view.render(queue, openId);
  if (subsBatchLoaded()) {
    showQueuedFiles('subs', queue);
  } else {
    $('subs-drop').dataset.empty = 'true';
    $('subs-file-name').textContent = dropTexts.name;
    $('subs-file-info').textContent = dropTexts.info;
  }
  $('subs-batch-clear').disabled = running;
}

function status(...parts) {
  $('subs-batch-status').replaceChildren(...parts);
}

export function addSubsFiles(files) {
  const r = addFiles(queue, files);
  if (r.error) {
    showError(r.error, { title: 'Arquivos demais' });
    return;
  }
  // The file chosen alone before is not part of the batch.
  dropSubsFile();
  status();
  render();
  $('subs-submit').focus();
}

function removeFromQueue(entry) {
  if (removeEntry(queue, entry.id)) render();
}

function clearQueue() {
  if (running) return;
  openId = null;
  emptyQueue(queue);
  status();
  render();
}

// Transcribes one recording under `uploadName` and saves its subtitle file; a failure stays
// with its entry and never stops the queue.
async function subtitleEntry(entry, uploadName, cfg, folder, format, keep, position, total) {
  moveTo(entry, 'sending');
  render();
  $('subs-submit').querySelector('span').textContent = `Gerando ${position} de ${total}…`;
  busy.upload(0, entry.file.size);
  const job = newJobId();
  const req = uploadFile(uploadUrl('/api/legenda', uploadName, cfg, job), entry.file, {
    onProgress: (sent, size) => busy.upload(sent, size),
    onSent: () => {
      if (entry.state === 'sending') moveTo(entry, 'working');
      render();
      busy.working(`${entry.name}: Transcrevendo…`, job);
    },
  });
  req.job = job;
  request = req;
  let reply;
  try {
    reply = await req.promise;
  } catch (e) {
    // Cancelled: the recording waits again, and the queue stops.
    if (e.name === 'AbortError') moveTo(entry, 'waiting');
    else moveTo(entry, 'failed', errorText(e));
    return;
  } finally {
    request = null;
  }
  if (reply.error) {
    moveTo(entry, 'failed', reply.error);
    return;
  }
  try {
    const saved = await postJson('/api/exportar_srt', {
      token: reply.token, pasta: folder, formato: format, ...(keep ? { manter: true } : {}),
    });
    if (saved.error) moveTo(entry, 'failed', saved.error);
    else {
      moveTo(entry, 'ready', {
        arquivo: saved.arquivo, pasta: saved.pasta, token: reply.token, nome: reply.nome, cues: reply.cues,
      });
    }
  } catch (e) {
    moveTo(entry, 'failed', errorText(e));
  }
}

export async function runSubsBatch() {
  if (running) return;
  // With nothing left to do, the button tries the failed recordings again.
  if (!nextWaiting(queue)) retryFailed(queue);
  if (!nextWaiting(queue)) {
    status(document.createTextNode('Todas as legendas da fila já foram salvas.'));
    return;
  }
  const cfg = await checkedSubsCfg();
  if (!cfg || running) return;
  const folder = $('subs-batch-folder').value.trim();
  const format = subtitleFormat();
  running = true;
  let answer;
  try {
    const waiting = queue.entries.filter((e) => e.state === 'waiting');
    answer = await askBeforeSaving(folder, format, waiting.map(uploadName));
  } finally {
    running = false;
  }
  if (!answer || running) return;
  running = true;
  cancelled = false;
  status();
  let savedIn = '';
  render();
  try {
    for (let entry = nextWaiting(queue); entry && !cancelled; entry = nextWaiting(queue)) {
      const c = counts(queue);
      await subtitleEntry(entry, uploadName(entry), cfg, folder, format, answer.keep, c.ready + c.failed + 1, c.total);
      if (entry.state === 'ready') savedIn = entry.result.pasta;
      render();
    }
  } finally {
    running = false;
    busy.done();
    render();
    showSummary(savedIn, format === 'vtt' ? 'WebVTT' : 'SRT');
  }
}

// What the batch saved, and what failed and why.
function showSummary(savedIn, formatName) {
  const c = counts(queue);
  const parts = [];
  if (cancelled) parts.push(document.createTextNode(`Cancelado. ${plural(c.waiting, 'arquivo aguarda', 'arquivos aguardam')}; clique em Gerar legenda para continuar. `));
  const ready = queue.entries.filter((e) => e.state === 'ready');
  if (ready.length && savedIn) {
    parts.push(document.createTextNode(`${plural(ready.length, 'legenda salva', 'legendas salvas')} (${formatName}) em `), el('code', { text: savedIn }), document.createTextNode('.'));
  } else if (!cancelled) {
    parts.push(document.createTextNode('Nenhuma legenda foi salva.'));
  }
  const failed = queue.entries.filter((e) => e.state === 'failed');
  if (failed.length) {
    parts.push(document.createTextNode(` ${plural(failed.length, 'falhou', 'falharam')}:`));
    parts.push(el('ul', { class: 'batch-failures' }, ...failed.map((e) => el('li', { text: `${e.name}: ${e.error}` }))));
  }
  if (ready.length && savedIn) {
    const open = el('button', { type: 'button', class: 'button secondary small', text: 'Abrir pasta' });
    open.addEventListener('click', () => openFolder(savedIn));
    parts.push(el('div', {}, open));
  }
  status(...parts);
}

// A recording done: its cues in the tab's editor, playing from its file; the save panel writes
// them again, edited, into the same folder.
function openEntry(entry) {
  const r = entry.result;
  if (!r || !r.token || !Array.isArray(r.cues)) return;
  openId = entry.id;
  showCues({ token: r.token, nome: r.nome, cues: r.cues }, { source: entry.file });
  render();
}

export function initSubsBatch() {
  dropTexts = { name: $('subs-file-name').textContent, info: $('subs-file-info').textContent };
  view = makeQueueView('subs', { onOpen: openEntry, onRemove: removeFromQueue });
  busy = makeBusy('subs', 'Gerar legenda');
  const folder = $('subs-batch-folder');
  // The same folder as the save panel's, which remembers it.
  folder.value = $('srt-folder').value;
  folder.addEventListener('input', () => {
    $('srt-folder').value = folder.value;
    $('srt-folder').dispatchEvent(new Event('input', { bubbles: true }));
  });
  $('srt-folder').addEventListener('input', (e) => {
    if (e.target.value !== folder.value) folder.value = e.target.value;
  });
  $('subs-batch-choose').addEventListener('click', () => chooseFolder(folder, $('subs-batch-choose')));
  // The same format as the save panel's radios, which remember it.
  const format = $('subs-batch-format');
  format.value = subtitleFormat();
  format.addEventListener('change', () => {
    const radio = document.querySelector(`input[name=subs-format][value=${format.value}]`);
    radio.checked = true;
    radio.dispatchEvent(new Event('change', { bubbles: true }));
  });
  for (const radio of document.querySelectorAll('input[name=subs-format]')) {
    radio.addEventListener('change', () => { format.value = subtitleFormat(); });
  }
  $('subs-batch-clear').addEventListener('click', clearQueue);
  $('subs-cancel').addEventListener('click', () => {
    if (!running) return;
    cancelled = true;
    cancelRequest(request);
  });
  render();
}
