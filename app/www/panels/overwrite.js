// The question asked before an export would replace files: the service says which of the
// files the export would write are already in the folder, and a dialog lists them, with
// "Substituir" and "Cancelar". Nothing is written until the user says so.
import { errorText, postJson } from '../api.js';
import { $, el } from '../dom.js';
import { plural } from '../format.js';
import { showError } from './banners.js';

// Asks, when files of the export `body` exist; true to go on with the export.
export async function confirmOverwrite(body) {
  let reply;
  try {
    reply = await postJson('/api/existentes', body);
  } catch (e) {
    showError(errorText(e), { title: 'Não foi possível exportar' });
    return false;
  }
  if (reply.error) {
    showError(reply.error, { title: 'Não foi possível exportar', kind: reply.kind });
    return false;
  }
  const names = Array.isArray(reply.existentes) ? reply.existentes.map(String) : [];
  if (!names.length) return true;
  return ask(names);
}

function ask(names) {
  const dialog = $('overwrite-dialog');
  const before = document.activeElement;
  $('overwrite-text').textContent = names.length === 1
    ? 'Este arquivo já existe na pasta de destino e será substituído pela exportação:'
    : `${plural(names.length, 'arquivo', 'arquivos')} já existem na pasta de destino e serão substituídos pela exportação:`;
  $('overwrite-list').replaceChildren(...names.map((n) => el('li', { text: n })));
  dialog.returnValue = '';
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => {
      if (before && before.isConnected) before.focus();
      resolve(dialog.returnValue === 'replace');
    }, { once: true });
    dialog.showModal();
    // The safe answer has the focus: Enter does not replace anything by accident.
    $('overwrite-cancel').focus();
  });
}
