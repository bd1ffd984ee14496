// Projects that save themselves: a second after each change of the clips, their names and ticks,
// or the export settings, the page sends what the user made of the file on view to the service,
// which keeps it in the user's data folder (never beside the media). Choosing that file again
// offers (under the drop zone) to continue where it was left: the file is cut with the project's settings and its
// clips, names, ticks, export settings and undo steps are put back. A file that changed since is
// never restored: the page says so. The empty page lists the recent projects: in the window,
// choosing one opens its file from the path saved with it, found again by the service; in a
// browser, the user picks the file and its fingerprint tells whether it is the same one. A
// project can also be saved as a file of the user's and opened from one (project-files.js).
// Closing or reloading while a save failed or is still to be made asks first, unless the work
// was saved as a file since.
import {
  errorText, fetchOpenedFile, getJson, postJson, postJsonBody, postJsonOnExit,
} from '../api.js';
import { $, el } from '../dom.js';
import { clipsForService } from '../editing.js';
import { formatTime, plural } from '../format.js';
import {
  PROJECT_VERSION, clipIn, clipOut, fingerprintOf, historyIn, inProjectTurn, historyOut, projectBlob, resumeText, whenText,
} from '../project.js';
import {
  project as projectState, session, setClips, subscribe,
} from '../store.js';
import { clearErrors, showError } from './banners.js';
import { cuesOfProject, knownCues } from './cue-project.js';
import {
  fillCutForm, runCut, sameFile, setCutFile,
} from './cut-form.js';
import { historySteps, loadHistory } from './edit-history.js';
import { initProjectFiles, openProjectFile, saveProjectFile } from './project-files.js';
import { setSubsFile } from './subtitles.js';

// How long the page waits after a change before it saves: a burst of edits is one save.
const SAVE_WAIT = 1000;
const SAVE_TITLE = 'O projeto não foi salvo';

const printed = new WeakMap(); // File -> its fingerprint, once made (read as the page closes)
const paths = new WeakMap(); // File -> the promise of its path (the window's; null elsewhere)
const pathsKnown = new WeakMap(); // File -> its path, once known
let timer = 0;
let saving = null; // the save on its way
let dirty = false; // a change not saved yet
let failed = false; // the last save failed (the banner says so)
let restoring = null; // {file, project} while a project is put back
let quiet = false; // changes made by putting a project back are not saved on their own
let keptInFile = false; // the work as it is now is in a project file the user chose
let changes = 0; // counts the changes, so that a save as a file knows whether it still holds
// The file the user was asked for to continue a project: {print, name, id} of a saved project
// or {print, name, project} of an opened project file; the next file chosen is checked
// against it.
let wanted = null;

async function printOf(file) {
  const print = await fingerprintOf(file);
  printed.set(file, print);
  return print;
}

// Where the file lives, as the window knows it: the service keeps the paths of the files the
// user handed to the window, and a page may learn the path only of those. Null in a browser.
function pathOf(file) {
  if (!paths.has(file)) {
    paths.set(file, postJson('/api/arquivo/caminho', { nome: file.name, tamanho: file.size, modificado: file.lastModified })
      .then((r) => (typeof r.caminho === 'string' ? r.caminho : null), () => null)
      .then((p) => {
        pathsKnown.set(file, p);
        return p;
      }));
  }
  return paths.get(file);
}

function knowPath(file, path) {
  paths.set(file, Promise.resolve(path));
  pathsKnown.set(file, path);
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
    formato_legenda: $('exp-subs-format').value,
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
  if (e.formato_legenda === 'srt' || e.formato_legenda === 'vtt') $('exp-subs-format').value = e.formato_legenda;
  const format = document.querySelector(`#export-form input[name=format][value="${e.formato}"]`);
  if (format) format.checked = true;
  if (typeof e.srt === 'boolean') $('exp-srt').checked = e.srt;
  if (typeof e.juntar === 'boolean') $('exp-join').checked = e.juntar;
  $('export-form').dispatchEvent(new Event('change', { bubbles: true }));
}

// The project of the file on view, or null when there is none to save (no file, or its
// fingerprint not known yet). `path`: the file's full path, where the window knows it;
// `legendas`: the subtitle tab's cues of the same file, kept.
function currentProject(print, path = null, legendas = knownCues(print)) {
  if (!session.token || !session.file || !print) return null;
  const f = session.file;
  return {
    versao: PROJECT_VERSION,
    arquivo: {
      nome: f.name, tamanho: f.size, modificado: f.lastModified, impressao: print, caminho: path, duracao: session.duration ?? null,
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
  keptInFile = false;
  changes += 1;
  projectState.saved = false;
  clearTimeout(timer);
  timer = setTimeout(saveNow, SAVE_WAIT);
}

// The project of the file on view as the bytes of its JSON, written a piece at a time; null
// when there is none to save.
async function currentBody() {
  const file = session.file;
  if (!file) return null;
  const [print, path] = await Promise.all([printOf(file), pathOf(file)]);
  const project = currentProject(print, path, await cuesOfProject(print, file.name));
  return project ? projectBlob(project) : null;
}

async function saveOnce() {
  const body = await currentBody();
  if (!body) return;
  let message = null;
  try {
    const r = await postJsonBody('/api/projeto', body);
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
    showError(`${message} As edições continuam na tela; feche a janela só depois de salvar, ou salve o projeto num arquivo.`, {
      title: SAVE_TITLE,
      action: { label: 'Salvar projeto como…', run: saveProjectAs },
    });
  }
}

// Saves now, after the save on its way if there is one.
export async function saveNow() {
  clearTimeout(timer);
  timer = 0;
  while (saving) await saving;
  if (!dirty) return;
  dirty = false;
  saving = inProjectTurn(saveOnce);
  try {
    await saving;
  } finally {
    saving = null;
  }
}

// "Salvar projeto como…": the work on view into a project file the user chooses. Once it is
// there, leaving no longer asks, until the next change.
export async function saveProjectAs() {
  const file = session.file;
  const body = session.token ? await currentBody() : null;
  if (!body) {
    showError('Corte um arquivo antes de salvar o projeto.', { title: 'Nada para salvar' });
    return;
  }
  const at = changes;
  const saved = await saveProjectFile(body, file.name);
  if (!saved) return;
  // What went into the file is still what is on view.
  if (session.file === file && changes === at) keptInFile = true;
  $('edit-status').textContent = saved.downloaded
    ? `Projeto baixado como ${saved.where}.`
    : `Projeto salvo em ${saved.where}.`;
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
  const asked = wanted;
  wanted = null;
  // The file on view already shows its work.
  if (!asked && session.token && sameFile(session.file, file)) return;
  const [print, path] = await Promise.all([printOf(file), pathOf(file)]);
  if (!print) return;
  if (asked) {
    // The file asked for to continue a project: it is restored only when it is that very file.
    if (print === asked.print) {
      resume(file, asked);
      return;
    }
    showError(`${file.name} não é o arquivo de áudio do projeto de ${asked.name}: o conteúdo é outro. Escolha o arquivo com que o projeto foi feito.`, { title: 'Outro arquivo' });
  }
  let r;
  try {
    r = await postJson('/api/projeto/procurar', { impressao: print, nome: file.name, caminho: path });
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

// Puts back the project `from` names ({id} of a saved project, or {project} itself, read from a
// project file) over `file`, its audio.
async function resume(file, from) {
  let { project } = from;
  if (!project) {
    try {
      const r = await getJson(`/api/projeto?id=${encodeURIComponent(from.id)}`);
      if (r.error) throw new Error(r.error);
      project = r.projeto;
    } catch (e) {
      showError(errorText(e), { title: 'Não foi possível abrir o projeto' });
      return;
    }
  }
  if (!project || !Array.isArray(project.trechos)) return;
  if (project.cfg) fillCutForm(project.cfg);
  // A project read from a file becomes the file's saved project once it is on view.
  restoring = { file, project, fromFile: !from.id };
  await runCut({ cfg: project.cfg ?? null, restoring: true });
  // A cut that failed or was cancelled puts nothing back.
  if (restoring && session.file !== file) restoring = null;
}

// The cut of a project's file is on view: its clips, names and ticks go to the service as the
// edited list, then the undo steps are put back.
async function putBack() {
  const { project, fromFile } = restoring;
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
    if (fromFile) {
      // Kept among the saved projects too; until then the user's file holds it all.
      dirty = true;
      keptInFile = true;
      timer = setTimeout(saveNow, SAVE_WAIT);
    }
    const named = items.filter((c) => c.name.trim()).length;
    $('edit-status').textContent = `Projeto restaurado: ${plural(items.length, 'trecho', 'trechos')}, ${named} com nome.`;
  } catch (e) {
    showError(errorText(e), { title: 'Não foi possível restaurar os trechos do projeto' });
  } finally {
    quiet = false;
    restoring = null;
  }
}

// Continues a project whose audio is `audio` ({token, nome, caminho}, lent by the window), or,
// without it, asks the user for the file, saying `why` first when the service said it.
async function continueWith(from, audio, why) {
  if (audio) {
    const info = $('cut-file-info');
    info.textContent = `Abrindo ${audio.nome}…`;
    try {
      const file = await fetchOpenedFile({ token: audio.token, name: audio.nome });
      knowPath(file, audio.caminho);
      hideOffer();
      setCutFile(file, { chosen: false });
      await resume(file, from);
      return;
    } catch (e) {
      why = errorText(e);
    }
  }
  wanted = from;
  $('cut-file-info').textContent = `${why ? `${why} ` : ''}Escolha ${from.name} para continuar.`;
  $('cut-file').click();
}

// A recent project chosen: in the window the service finds its file at the path saved with it
// (and checks that it is the same content); elsewhere, or when it is not there, the user picks it.
async function openRecent(p) {
  let r = null;
  try {
    r = await postJson(`/api/projeto/audio?id=${encodeURIComponent(p.id)}`);
    if (r.error) {
      showError(r.error, { title: 'Não foi possível abrir o projeto' });
      return;
    }
  } catch {
    r = null;
  }
  if (!(Number(p.trechos) > 0) && Number(p.legendas) > 0) {
    await continueSubtitles(p, r?.audio ?? null, r?.motivo ?? null);
    return;
  }
  await continueWith({ id: p.id, print: p.impressao, name: p.nome }, r?.audio ?? null, r?.motivo ?? null);
}

// A project that holds only the subtitle tab's cues goes back to that tab, which offers them
// once it has the file (and knows it by its fingerprint).
async function continueSubtitles(p, audio, why) {
  $('tab-subs').click();
  if (audio) {
    try {
      setSubsFile(await fetchOpenedFile({ token: audio.token, name: audio.nome }));
      return;
    } catch (e) {
      why = errorText(e);
    }
  }
  $('subs-file-info').textContent = `${why ? `${why} ` : ''}Escolha ${p.nome} para continuar.`;
  $('subs-file').click();
}

// A project file opened ("Abrir projeto…"): its audio as the window found it, or asked for.
function openedProject({ project, audio, motivo }) {
  const a = project.arquivo;
  continueWith({ project, print: a.impressao, name: a.nome }, audio, motivo);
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
    const clips = Number(p.trechos) || 0;
    const cues = Number(p.legendas) || 0;
    const meta = [
      p.duracao ? formatTime(p.duracao) : null,
      clips || !cues ? plural(clips, 'trecho', 'trechos') : null,
      cues ? plural(cues, 'legenda', 'legendas') : null,
      `editado ${whenText(p.alterado)}`,
    ].filter(Boolean).join(' · ');
    const button = el('button', { type: 'button', class: 'recent-item' },
      el('span', { class: 'recent-name', text: p.nome }), el('span', { class: 'recent-meta', text: meta }));
    button.addEventListener('click', () => openRecent(p));
    return el('li', {}, button);
  }));
}

export function initProjects() {
  initProjectFiles({ onOpened: openedProject });
  $('project-open').addEventListener('click', () => openProjectFile());
  $('project-save-as').addEventListener('click', () => saveProjectAs());
  // A file chooser closed without a choice asks for nothing more.
  $('cut-file').addEventListener('cancel', () => { wanted = null; });
  subscribe('file-chosen', (file) => { offer(file); });
  $('resume-go').addEventListener('click', () => {
    const { file, id } = offered ?? {};
    hideOffer();
    if (file) resume(file, { id });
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
    $('project-save-as').hidden = !session.token;
    showRecent();
  });
  for (const topic of ['clips', 'selection', 'named']) subscribe(topic, changed);
  $('export-form').addEventListener('input', changed);
  $('export-form').addEventListener('change', changed);
  // Leaving with a change not saved: a small project goes as the page closes; otherwise, or
  // when a save failed, the browser (or the window) asks first.
  window.addEventListener('beforeunload', (e) => {
    if (keptInFile || (!dirty && !failed && !saving)) return;
    if (dirty && !failed && !saving && session.file) {
      const project = currentProject(printed.get(session.file), pathsKnown.get(session.file) ?? null);
      if (project && postJsonOnExit('/api/projeto', JSON.stringify(project))) return;
    }
    e.preventDefault();
    e.returnValue = '';
  });
  showRecent();
}

// For the window, which asks the page before it closes: whether closing now loses nothing; and
// what its question's "Salvar projeto como…" does.
window.marloftCanClose = () => keptInFile || (!dirty && !failed && !saving);
window.marloftSaveProjectAs = () => { saveProjectAs(); return true; };
