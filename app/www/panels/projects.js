// Projects that save themselves: a second after each change of the clips, their names and ticks,
// or the export settings, the page sends what the user made of the file on view to the service,
// which keeps it in the user's data folder (never beside the media). Choosing that file again
// offers (under the drop zone) to continue where it was left: the file is cut with the project's settings and its
// clips, names, ticks, export settings and undo steps are put back. A file that changed since is
// never restored: the page says so. The empty page lists the recent projects; closing or
// reloading while a save failed or is still to be made asks first.
import {
  errorText, getJson, postJson, postJsonOnExit,
} from '../api.js';
import { $, el } from '../dom.js';
import { clipsForService } from '../editing.js';
import { formatTime, plural } from '../format.js';
import {
  PROJECT_VERSION, clipIn, clipOut, fingerprint, historyIn, historyOut, resumeText, whenText,
} from '../project.js';
import {
  project as projectState, session, setClips, subscribe,
} from '../store.js';
import { clearErrors, showError } from './banners.js';
import { cuesOfProject, knownCues } from './cue-project.js';
import { fillCutForm, runCut, sameFile } from './cut-form.js';
import { historySteps, loadHistory } from './edit-history.js';

// How long the page waits after a change before it saves: a burst of edits is one save.
const SAVE_WAIT = 1000;
const SAVE_TITLE = 'O projeto não foi salvo';

const prints = new WeakMap(); // File -> the promise of its fingerprint
const printed = new WeakMap(); // File -> its fingerprint, once made (read as the page closes)
let timer = 0;
let saving = null; // the save on its way
let dirty = false; // a change not saved yet
let failed = false; // the last save failed (the banner says so)
let restoring = null; // {file, project} while a project is put back
let quiet = false; // changes made by putting a project back are not saved on their own

async function printOf(file) {
  if (!prints.has(file)) {
    prints.set(file, fingerprint(file).then((p) => {
      printed.set(file, p);
      return p;
    }, () => null));
  }
  return prints.get(file);
}

function exportState() {
  return {
    pasta: $('exp-folder').value,
    prefixo: $('exp-prefix').value,
    nome_unido: $('exp-join-name').value,
    formato: document.querySelector('#export-form input[name=format]:checked')?.value || 'mp3',
    taxa: $('exp-bitrate').value,
    fade: $('exp-fade').value,
    srt: $('exp-srt').checked,
    juntar: $('exp-join').checked,
    numeracao: $('exp-numbering').value,
  };
}

function putExportState(e) {
  if (!e || typeof e !== 'object') return;
  const text = (id, v) => { if (typeof v === 'string') $(id).value = v; };
  text('exp-folder', e.pasta);
  text('exp-prefix', e.prefixo);
  text('exp-join-name', e.nome_unido);
  text('exp-bitrate', e.taxa);
  text('exp-fade', e.fade);
  text('exp-numbering', e.numeracao);
  const format = document.querySelector(`#export-form input[name=format][value="${e.formato}"]`);
  if (format) format.checked = true;
  if (typeof e.srt === 'boolean') $('exp-srt').checked = e.srt;
  if (typeof e.juntar === 'boolean') $('exp-join').checked = e.juntar;
  $('export-form').dispatchEvent(new Event('change', { bubbles: true }));
}

// The project of the file on view, or null when there is none to save (no file, or its
// fingerprint not known yet). `legendas`: the subtitle tab's cues of the same file, kept.
function currentProject(print, legendas = knownCues(print)) {
  if (!session.token || !session.file || !print) return null;
  const f = session.file;
  return {
    versao: PROJECT_VERSION,
    arquivo: {
      nome: f.name, tamanho: f.size, modificado: f.lastModified, impressao: print, caminho: null, duracao: session.duration ?? null,
    },
    cfg: session.cfg ?? null,
    modo: session.mode,
    editado: session.edited,
    trechos: session.clips.map(clipOut),
    exportacao: exportState(),
    legendas,
    historico: historyOut(historySteps()),
    alterado: Date.now(),
  };
}

function changed() {
  if (quiet || restoring || !session.token || !session.file) return;
  dirty = true;
  projectState.saved = false;
  clearTimeout(timer);
  timer = setTimeout(saveNow, SAVE_WAIT);
}

async function saveOnce() {
  const print = await printOf(session.file);
  const project = currentProject(print, await cuesOfProject(print, session.file?.name));
  if (!project) return;
  let message = null;
  try {
    const r = await postJson('/api/projeto', project);
    if (r.error) message = r.error;
  } catch (e) {
    message = errorText(e);
  }
  if (message === null) {
    if (failed) clearErrors(SAVE_TITLE);
    failed = false;
    projectState.saved = !dirty;
    return;
  }
  dirty = true;
  if (!failed) {
    failed = true;
    showError(`${message} As edições continuam na tela; feche a janela só depois de salvar.`, { title: SAVE_TITLE });
  }
}

// Saves now, after the save on its way if there is one.
export async function saveNow() {
  clearTimeout(timer);
  timer = 0;
  while (saving) await saving;
  if (!dirty) return;
  dirty = false;
  saving = saveOnce();
  try {
    await saving;
  } finally {
    saving = null;
  }
}

// ---- coming back to a file ----

// The offer under the drop zone; it goes once answered, or once another file is chosen or cut.
let offered = null; // {file, id}

function showOffer(file, summary) {
  offered = { file, id: summary.id };
  $('resume-text').textContent = resumeText(summary);
  $('resume-offer').hidden = false;
}

function hideOffer() {
  offered = null;
  $('resume-offer').hidden = true;
}

async function offer(file) {
  hideOffer();
  // The file on view already shows its work.
  if (session.token && sameFile(session.file, file)) return;
  const print = await printOf(file);
  if (!print) return;
  let r;
  try {
    r = await postJson('/api/projeto/procurar', { impressao: print, nome: file.name, caminho: null });
  } catch {
    return; // without the service's answer the file is simply cut anew
  }
  if (r.mudou && !r.projeto) {
    showError(`${file.name} mudou desde que foi editado ${whenText(r.mudou.alterado)}: os trechos salvos dele não foram restaurados. Corte-o de novo.`, { title: 'O arquivo mudou' });
    return;
  }
  if (!r.projeto || !(r.projeto.trechos > 0)) return;
  showOffer(file, r.projeto);
}

async function resume(file, id) {
  let project;
  try {
    const r = await getJson(`/api/projeto?id=${encodeURIComponent(id)}`);
    if (r.error) throw new Error(r.error);
    project = r.projeto;
  } catch (e) {
    showError(errorText(e), { title: 'Não foi possível abrir o projeto' });
    return;
  }
  if (!project || !Array.isArray(project.trechos)) return;
  if (project.cfg) fillCutForm(project.cfg);
  restoring = { file, project };
  await runCut({ cfg: project.cfg ?? null, restoring: true });
  // A cut that failed or was cancelled puts nothing back.
  if (restoring && session.file !== file) restoring = null;
}

// The cut of a project's file is on view: its clips, names and ticks go to the service as the
// edited list, then the undo steps are put back.
async function putBack() {
  const { project } = restoring;
  const items = project.trechos.map(clipIn);
  quiet = true;
  try {
    const r = await postJson('/api/trechos', { token: session.token, clips: clipsForService(items) });
    if (r.error || !Array.isArray(r.clips) || r.clips.length !== items.length) {
      showError(r.error || 'O serviço devolveu outra lista de trechos.', { title: 'Não foi possível restaurar os trechos do projeto' });
      return;
    }
    const waves = Array.isArray(r.waveforms) ? r.waveforms : [];
    setClips(items.map((c, i) => ({ ...c, duration: r.clips[i].duration, wave: waves[i] ?? null })), { token: r.token });
    session.edited = project.editado !== false;
    // After the cut, which clears what was typed for another file.
    putExportState(project.exportacao);
    loadHistory(historyIn(project.historico, session.clips));
    // What is on view is what the project holds.
    projectState.saved = true;
    const named = items.filter((c) => c.name.trim()).length;
    $('edit-status').textContent = `Projeto restaurado: ${plural(items.length, 'trecho', 'trechos')}, ${named} com nome.`;
  } catch (e) {
    showError(errorText(e), { title: 'Não foi possível restaurar os trechos do projeto' });
  } finally {
    quiet = false;
    restoring = null;
  }
}

// ---- recent projects ----

async function showRecent() {
  const box = $('recent-projects');
  if (session.token) {
    box.hidden = true;
    return;
  }
  let list = [];
  try {
    const r = await getJson('/api/projetos');
    list = Array.isArray(r.projetos) ? r.projetos.slice(0, 8) : [];
  } catch {
    list = [];
  }
  box.hidden = list.length === 0 || Boolean(session.token);
  $('recent-list').replaceChildren(...list.map((p) => {
    const meta = [p.duracao ? formatTime(p.duracao) : null, plural(Number(p.trechos) || 0, 'trecho', 'trechos'), `editado ${whenText(p.alterado)}`]
      .filter(Boolean).join(' · ');
    const button = el('button', { type: 'button', class: 'recent-item' },
      el('span', { class: 'recent-name', text: p.nome }), el('span', { class: 'recent-meta', text: meta }));
    // A page cannot open a file by its path: the user picks it, and the fingerprint tells
    // whether it is the same one.
    button.addEventListener('click', () => {
      $('cut-file-info').textContent = `Escolha ${p.nome} para continuar.`;
      $('cut-file').click();
    });
    return el('li', {}, button);
  }));
}

export function initProjects() {
  subscribe('file-chosen', (file) => { offer(file); });
  $('resume-go').addEventListener('click', () => {
    const { file, id } = offered ?? {};
    hideOffer();
    if (file) resume(file, id);
  });
  $('resume-fresh').addEventListener('click', () => {
    hideOffer();
    $('cut-submit').focus();
  });
  // A new cut is saved once something is done with it: cutting again over a project that was
  // offered replaces it only then.
  subscribe('cutting', (on) => { if (on && !restoring) hideOffer(); });
  subscribe('session', () => {
    if (restoring && session.token && session.file === restoring.file) putBack();
    showRecent();
  });
  for (const topic of ['clips', 'selection', 'named']) subscribe(topic, changed);
  $('export-form').addEventListener('input', changed);
  $('export-form').addEventListener('change', changed);
  // Leaving with a change not saved: a small project goes as the page closes; otherwise, or
  // when a save failed, the browser (or the window) asks first.
  window.addEventListener('beforeunload', (e) => {
    if (!dirty && !failed && !saving) return;
    if (dirty && !failed && !saving && session.file) {
      const project = currentProject(printed.get(session.file));
      if (project && postJsonOnExit('/api/projeto', JSON.stringify(project))) return;
    }
    e.preventDefault();
    e.returnValue = '';
  });
  showRecent();
}

// For the window, which asks the page before it closes: whether closing now loses nothing.
window.marloftCanClose = () => !dirty && !failed && !saving;
