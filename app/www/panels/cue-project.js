// The subtitle tab's edited cues in the project of their recording (the member "legendas"): the
// project a file has is one document for both tabs, so a save here reads the stored one and
// changes only its cues, and the cut tab's saves carry the cues known for the file. A file with
// saved cues, chosen again, offers them back without a new transcription.
import { errorText, getJson, postJson } from '../api.js';
import { cueOut, cuesIn } from '../cues.js';
import { PROJECT_VERSION, fingerprintOf as printOf, inProjectTurn } from '../project.js';
import { showError, clearErrors } from './banners.js';

const SAVE_WAIT = 1000;
const SAVE_TITLE = 'As legendas editadas não foram salvas no projeto';

// fingerprint -> the cues its project holds as this page last saw them (a list or null);
// absent when not known yet.
const known = new Map();
const pending = new Map(); // fingerprint -> {file, cues, timer}
let chain = Promise.resolve();
let failed = false;

// The stored project of a fingerprint, or null when there is none (or it cannot be read).
async function storedProject(print, name) {
  const found = await postJson('/api/projeto/procurar', { impressao: print, nome: name, caminho: null });
  if (found.error || !found.projeto) return null;
  const r = await getJson(`/api/projeto?id=${encodeURIComponent(found.projeto.id)}`);
  if (r.error || !r.projeto || typeof r.projeto !== 'object') return null;
  return r.projeto;
}

// The cues the cut tab's project of `print` must keep: what this page knows of them, or, the
// first time, what the stored project holds. Never fails: without the service's answer the
// cues are taken as none, as they were before the subtitle tab kept any.
export async function cuesOfProject(print, name) {
  if (!print) return null;
  if (known.has(print)) return known.get(print);
  try {
    const p = await storedProject(print, name);
    if (!known.has(print)) known.set(print, Array.isArray(p?.legendas) ? p.legendas : null);
  } catch {
    return null;
  }
  return known.get(print);
}

// The same, only as far as already known (for a save made while the page closes).
export const knownCues = (print) => (known.has(print) ? known.get(print) : null);

// The saved cues of `file` with when they were saved ({cues, alterado}), or null.
export async function savedCues(file) {
  const print = await printOf(file);
  if (!print) return null;
  let p;
  try {
    p = await storedProject(print, file.name);
  } catch {
    return null;
  }
  const cues = cuesIn(p?.legendas);
  known.set(print, Array.isArray(p?.legendas) ? p.legendas : null);
  return cues ? { cues, alterado: Number(p.alterado) || Date.now() } : null;
}

function emptyProject(file, print) {
  return {
    versao: PROJECT_VERSION,
    arquivo: {
      nome: file.name, tamanho: file.size, modificado: file.lastModified, impressao: print, caminho: null, duracao: null,
    },
    cfg: null,
    modo: null,
    editado: false,
    trechos: [],
    exportacao: null,
    legendas: null,
    historico: null,
    alterado: Date.now(),
  };
}

async function saveOnce(file, cues) {
  const print = await printOf(file);
  if (!print) return;
  const legendas = cues.map(cueOut);
  known.set(print, legendas);
  let message = null;
  try {
    const project = (await storedProject(print, file.name)) ?? emptyProject(file, print);
    project.legendas = legendas;
    project.alterado = Date.now();
    const r = await postJson('/api/projeto', project);
    if (r.error) message = r.error;
  } catch (e) {
    message = errorText(e);
  }
  if (message === null) {
    if (failed) clearErrors(SAVE_TITLE);
    failed = false;
  } else if (!failed) {
    failed = true;
    showError(`${message} As legendas continuam na tela; salve o arquivo de legenda antes de fechar.`, { title: SAVE_TITLE });
  }
}

// Saves `cues` as the edited cues of `file`'s project a second after the last change; saves
// run one after another, the cut tab's among them, so that two never read the same old project.
export function saveCues(file, cues) {
  if (!file) return;
  const key = file;
  const had = pending.get(key);
  if (had) clearTimeout(had.timer);
  const entry = { cues, timer: 0 };
  entry.timer = setTimeout(() => {
    pending.delete(key);
    chain = inProjectTurn(() => saveOnce(file, entry.cues));
  }, SAVE_WAIT);
  pending.set(key, entry);
}

// Saves what waits now; resolves once every save has been made.
export async function flushCues() {
  for (const [file, entry] of pending) {
    clearTimeout(entry.timer);
    chain = inProjectTurn(() => saveOnce(file, entry.cues));
  }
  pending.clear();
  await chain;
}

export const cuesUnsaved = () => pending.size > 0 || failed;
