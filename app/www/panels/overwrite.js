// The question asked before an export would replace files: the service says which of the
// files the export would write are already in the folder, and a dialog lists them, with
// "Substituir", "Manter os dois" and "Cancelar". Nothing is written until the user says so.
import { errorText, postJson } from '../api.js';
import { $, el } from '../dom.js';
import { plural } from '../format.js';
import { showError } from './banners.js';

// Copies kept beside existing files are named "nome (2)", "nome (3)"… up to this.
const MAX_COPY = 99;

async function existing(body) {
  let reply;
  try {
    reply = await postJson('/api/existentes', body);
  } catch (e) {
    showError(errorText(e), { title: 'Não foi possível exportar' });
    return null;
  }
  if (reply.error) {
    showError(reply.error, { title: 'Não foi possível exportar', kind: reply.kind });
    return null;
  }
  return Array.isArray(reply.existentes) ? reply.existentes.map(String) : [];
}

// `name` with " (n)" before its end: "entrevista_001 (2)".
const copyName = (name, n) => `${name} (${n})`;

// The export `body` with every audio file that would replace one in the folder renamed to the
// first "nome (n)" free there; null when the folder cannot be read or no free name is left.
// `names` are the files of the body as the export would write them, without extension.
async function keepingBoth(body, names, clash) {
  const out = structuredClone(body);
  const base = names.slice();
  const n = new Array(names.length).fill(1);
  const pending = new Set(names.map((_, i) => i).filter((i) => clash(names[i])));
  while (pending.size) {
    for (const i of pending) {
      n[i] += 1;
      if (n[i] > MAX_COPY) return null;
      if (out.join) out.joinName = copyName(base[i], n[i]);
      else out.items[i].nome = copyName(base[i], n[i]);
    }
    const found = await existing(out);
    if (found === null) return null;
    const now = out.join ? [out.joinName] : out.items.map((it) => it.nome);
    const taken = (name) => found.some((f) => f.replace(/\.[^.]*$/, '') === name);
    for (const i of [...pending]) if (!taken(now[i])) pending.delete(i);
  }
  return out;
}

// Asks, when files of the export `body` exist: the body to send (renamed when the user keeps
// both), or null when nothing is to be written. `names` are the file names the export would
// write, without extension, in the order of its items (one for a joined file).
export async function confirmOverwrite(body, names) {
  const found = await existing(body);
  if (found === null) return null;
  if (!found.length) return body;
  const answer = await ask(found);
  if (answer === 'replace') return body;
  if (answer !== 'keep') return null;
  const stems = new Set(found.map((f) => f.replace(/\.[^.]*$/, '')));
  const renamed = await keepingBoth(body, names, (name) => stems.has(name));
  if (!renamed) showError('Não há um nome livre para guardar a cópia ao lado do arquivo que já existe.', { title: 'Não foi possível exportar' });
  return renamed;
}

// The question alone, for files named by their writer: 'replace', 'keep' or '' (cancelled).
export function askOverwrite(names) {
  return ask(names);
}

function ask(names) {
  const dialog = $('overwrite-dialog');
  const before = document.activeElement;
  $('overwrite-text').textContent = names.length === 1
    ? 'Este arquivo já existe na pasta de destino. Substituí-lo, ou manter os dois (o novo com " (2)" no nome)?'
    : `${plural(names.length, 'arquivo', 'arquivos')} já existem na pasta de destino. Substituí-los, ou manter os dois (os novos com " (2)" no nome)?`;
  $('overwrite-list').replaceChildren(...names.map((n) => el('li', { text: n })));
  dialog.returnValue = '';
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => {
      if (before && before.isConnected) before.focus();
      resolve(dialog.returnValue);
    }, { once: true });
    dialog.showModal();
    // The safe answer has the focus: Enter does not replace anything by accident.
    $('overwrite-cancel').focus();
  });
}
