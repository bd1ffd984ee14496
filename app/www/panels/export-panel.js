// The export panel under the list: format, quality, fade, prefix, folder, joining and the
// subtitle file (SRT or WebVTT), and the export of the selected clips through the export route.
// Publishes the naming (prefix and join) so that the list can show each clip's file name before
// anything is written. The lists of clips (cut-lists.js) are written from the same fields.
import { errorText, postJson, watchJob } from '../api.js';
import { $, el } from '../dom.js';
import { fileStem, safeName } from '../batch.js';
import {
  BITRATES, buildExportRequest, effectivePrefix, exportFileNames, isNamePattern, jobProgressText, newJobId, parseDecimal, plural,
} from '../format.js';
import { saveSettings, settings } from '../settings.js';
import {
  markExported, naming, selectedCount, selectedIndexes, session, setNaming, subscribe,
} from '../store.js';
import { clearErrors, showError } from './banners.js';
import { syncClips } from './clip-sync.js';
import { markNameInvalid, nameInput } from './clip-list.js';
import { runCut } from './cut-form.js';
import { chooseFolder, openFolder, showDone } from './forms.js';
import { confirmOverwrite } from './overwrite.js';

let exportedTo = '';
let shownFile = null; // the file whose clips the prefix and joined name were typed for
let namingFrame = 0;
let checkFrame = 0;

// The title of the banner that lists what stops an export, until it is mended.
const CHECK_TITLE = 'Confira antes de exportar';

const form = () => $('export-form');

function exportFormat() {
  return form().querySelector('input[name=format]:checked')?.value || 'mp3';
}

function syncExportControls() {
  $('exp-bitrate').disabled = exportFormat() !== 'mp3';
  $('join-name-field').hidden = !$('exp-join').checked;
  $('exp-subs-format').disabled = !$('exp-srt').checked;
}

function rememberExportSettings() {
  const s = settings.export;
  s.format = exportFormat();
  s.bitrate = $('exp-bitrate').value;
  const fade = parseDecimal($('exp-fade').value);
  if (Number.isInteger(fade) && fade >= 0) s.fade = fade;
  // A prefix typed is this file's; only a pattern of file names is kept for the next ones.
  const prefix = $('exp-prefix').value.trim();
  s.prefix = isNamePattern(prefix) ? prefix : '';
  s.join = $('exp-join').checked;
  s.srt = $('exp-srt').checked;
  s.subtitleFormat = $('exp-subs-format').value;
  s.pasta = $('exp-folder').value.trim();
  s.numbering = $('exp-numbering').value;
  saveSettings();
}

// The name of the file on view without its extension, as a file name: what its clips' files are
// called by default.
export const fileOnViewStem = () => (session.nome ? safeName(fileStem(session.nome)) : '');

function publishNaming() {
  setNaming({ join: $('exp-join').checked, prefix: effectivePrefix($('exp-prefix').value, fileOnViewStem()), numbering: $('exp-numbering').value });
  $('exp-prefix').placeholder = fileOnViewStem() || 'trecho';
}

// Typing in the prefix renames every placeholder of the list; once per frame is enough.
function publishNamingSoon() {
  if (!namingFrame) {
    namingFrame = requestAnimationFrame(() => {
      namingFrame = 0;
      publishNaming();
    });
  }
}

function showSubmit() {
  const submit = $('export-submit');
  const count = selectedCount();
  if (!submit.dataset.busy) {
    submit.disabled = count === 0;
    submit.textContent = count === 0 ? 'Selecione trechos'
      : naming.join ? `Exportar ${plural(count, 'trecho', 'trechos')} unidos` : `Exportar ${plural(count, 'trecho', 'trechos')}`;
  }
  $('exp-join-name').placeholder = `${naming.prefix}_unido`;
}

function showSession() {
  // Another file: the prefix and joined name typed for the last one do not name its files,
  // unless they are patterns of file names.
  if (session.file !== shownFile && session.token) {
    shownFile = session.file;
    for (const id of ['exp-prefix', 'exp-join-name']) if (!isNamePattern($(id).value)) $(id).value = '';
    rememberExportSettings();
  }
  publishNaming();
  $('srt-toggle').hidden = !session.hasText;
  $('export-done').hidden = true;
  form().hidden = session.clips.length === 0;
  showSubmit();
}

// What an export wrote, both kinds counted: "3 arquivos de áudio e 1 legenda salvos". The
// service counts the audio files; with subtitles asked, it writes the session's subtitle file,
// and beside a joined file the joined file's own.
export function savedText(reply, body) {
  const audio = Number(reply.total) || 0;
  const subs = body.config.srt ? (body.join ? 2 : 1) : 0;
  if (!subs) return plural(audio, 'arquivo salvo', 'arquivos salvos');
  const both = audio + subs > 1;
  return `${plural(audio, 'arquivo de áudio', 'arquivos de áudio')} e ${plural(subs, 'legenda', 'legendas')} ${both ? 'salvos' : 'salvo'}`;
}

// Runs `step` with the export button held busy, so that a second click cannot start another.
async function whileBusy(step) {
  const submit = $('export-submit');
  submit.dataset.busy = '1';
  try {
    return await step();
  } finally {
    delete submit.dataset.busy;
  }
}

// The export request as the fields and the list say now, or its problems; of the clips at
// `selected`, the ticked ones unless told.
export function currentRequest(selected = selectedIndexes()) {
  return buildExportRequest({
    token: session.token,
    pasta: $('exp-folder').value,
    settings: {
      format: exportFormat(),
      bitrate: $('exp-bitrate').value,
      fade: $('exp-fade').value,
      prefix: $('exp-prefix').value,
    },
    clips: session.clips,
    selected,
    names: session.clips.map((c) => c.name),
    join: $('exp-join').checked,
    joinName: $('exp-join-name').value,
    srt: session.hasText && $('exp-srt').checked,
    subtitleFormat: $('exp-subs-format').value,
    numbering: $('exp-numbering').value,
    stem: fileOnViewStem(),
  });
}

// Marks the fields and names that `problems` point at, and says them on the banner (one a line),
// in place of what it said before; the first of them (a field, or a clip's index).
function showProblems(problems) {
  const fields = { prefix: 'exp-prefix', fade: 'exp-fade', joinName: 'exp-join-name' };
  for (const id of Object.values(fields)) $(id).removeAttribute('aria-invalid');
  let first = null;
  for (const p of problems) {
    if (p.field) {
      $(fields[p.field]).setAttribute('aria-invalid', 'true');
      first = first || $(fields[p.field]);
    } else if (p.clip !== undefined) {
      markNameInvalid(p.clip);
      first = first ?? p.clip;
    }
  }
  const text = problems.map((p) => p.message).join('\n');
  const shown = checkBanner();
  if (shown) {
    // Told again as it changes, but not as a new alert on every key.
    shown.dataset.message = text;
    shown.querySelector('.banner-text').textContent = text;
  } else {
    showError(text, { title: CHECK_TITLE });
  }
  return first;
}

const checkBanner = () => [...$('banners').children].find((b) => b.dataset.title === CHECK_TITLE) ?? null;

// While the problems of an export attempt are shown, each change of a name or a field checks
// again: the banner goes once they are mended, and says what is left otherwise. Once a frame.
function recheckSoon() {
  if (checkFrame || !checkBanner()) return;
  checkFrame = requestAnimationFrame(() => {
    checkFrame = 0;
    const built = session.token ? currentRequest() : {};
    if (built.problems) {
      showProblems(built.problems);
      return;
    }
    clearErrors(CHECK_TITLE);
    for (const n of form().querySelectorAll('[aria-invalid=true]')) n.removeAttribute('aria-invalid');
  });
}

async function runExport(e) {
  e.preventDefault();
  const submit = $('export-submit');
  if (submit.dataset.busy) return;
  for (const n of form().querySelectorAll('[aria-invalid=true]')) n.removeAttribute('aria-invalid');
  // The clips as shown go to the service first, so that the files are what the list shows.
  if (!(await whileBusy(syncClips))) return;
  const selected = selectedIndexes();
  const built = currentRequest();
  if (built.problems) {
    const first = showProblems(built.problems);
    // A clip's field is brought into view first: the list draws only the rows near the view.
    if (typeof first === 'number') nameInput(first)?.focus();
    else if (first) first.focus();
    return;
  }
  clearErrors(CHECK_TITLE);
  const names = exportFileNames({
    selected, names: session.clips.map((c) => c.name), prefix: built.body.config.prefix, join: built.body.join,
    joinName: built.body.joinName, numbering: $('exp-numbering').value,
  });
  const body = await whileBusy(() => confirmOverwrite(built.body, names));
  if (!body) return;
  submit.dataset.busy = '1';
  submit.disabled = true;
  submit.textContent = 'Exportando…';
  $('export-done').hidden = true;
  const generation = session.generation;
  // The button follows the service's share done and time left while the files are written.
  const job = newJobId();
  const stopWatching = watchJob(job, (p) => {
    const { pct, left } = jobProgressText(p);
    submit.textContent = left ? `Exportando… ${pct}% · ${left}` : `Exportando… ${pct}%`;
  });
  // Any export can be stopped: the files written whole stay, the one being written goes.
  const cancel = $('export-cancel');
  cancel.hidden = false;
  cancel.onclick = () => {
    cancel.disabled = true;
    postJson(`/api/cancelar?job=${encodeURIComponent(job)}`).catch(() => {});
  };
  try {
    const r = await postJson(`/api/exportar?job=${encodeURIComponent(job)}`, body);
    if (r.cancelado) {
      $('export-done-text').textContent = r.error;
      $('export-done').hidden = false;
    } else if (r.error) {
      showError(r.error, { title: 'Não foi possível exportar', kind: r.kind, retry: runCut });
    } else {
      // The names as sent: one typed while the export ran is not written yet.
      // The names as typed count as written, also when a copy of the file was kept beside one
      // already there ("nome (2)").
      markExported(generation, body.join ? [] : selected.map((index, pos) => ({ index, nome: built.body.items[pos].nome })));
      showSaved(r.pasta, `${savedText(r, body)} em `);
    }
  } catch (ex) {
    showError(errorText(ex), { title: 'Não foi possível exportar' });
  } finally {
    stopWatching();
    cancel.hidden = true;
    cancel.disabled = false;
    cancel.onclick = null;
    delete submit.dataset.busy;
    showSubmit();
  }
}

// Says what was written into `pasta`, whose folder "Abrir pasta" then opens.
export function showSaved(pasta, lead) {
  exportedTo = pasta;
  showDone('export', pasta, lead);
}

export function initExportPanel() {
  const s = settings.export;
  const f = form();
  const bitrate = $('exp-bitrate');
  for (const b of BITRATES) bitrate.append(el('option', { value: b, text: `${parseInt(b, 10)} kbps` }));
  bitrate.value = s.bitrate;
  f.querySelector(`input[name=format][value=${s.format}]`).checked = true;
  $('exp-fade').value = String(s.fade);
  $('exp-prefix').value = s.prefix;
  $('exp-join').checked = s.join;
  $('exp-srt').checked = s.srt;
  $('exp-subs-format').value = s.subtitleFormat;
  $('exp-folder').value = s.pasta;
  $('exp-numbering').value = s.numbering;
  syncExportControls();

  f.addEventListener('change', () => {
    syncExportControls();
    rememberExportSettings();
    publishNaming();
  });
  // The folder is remembered as it is typed: the next step may well be closing the window.
  $('exp-folder').addEventListener('input', rememberExportSettings);
  $('exp-prefix').addEventListener('input', publishNamingSoon);
  // The names typed in the list, and the fields, mend what an export attempt refused.
  f.addEventListener('input', recheckSoon);
  $('clip-list').addEventListener('input', recheckSoon);
  $('exp-choose').addEventListener('click', () => chooseFolder($('exp-folder'), $('exp-choose')));
  $('export-open').addEventListener('click', () => openFolder(exportedTo));
  f.addEventListener('submit', runExport);

  // A new cut, or a new cut of the same audio, has clips of its own to check.
  subscribe('session', () => clearErrors(CHECK_TITLE));
  subscribe('session', showSession);
  // A new cut of the same audio may bring texts or take them away, and any edit may change how
  // many clips are ticked.
  subscribe('clips', ({ recut }) => {
    $('srt-toggle').hidden = !session.hasText;
    if (recut) clearErrors(CHECK_TITLE);
    else recheckSoon();
    showSubmit();
  });
  subscribe('selection', recheckSoon);
  subscribe('selection', showSubmit);
  subscribe('naming', showSubmit);
  publishNaming();
}
