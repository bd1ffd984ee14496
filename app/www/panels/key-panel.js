// The transcription key: the chip in the top bar that says whether one is stored, and the dialog
// that stores a new one. The page never reads a stored key back; it only learns whether there
// is one. Publishes 'key' whenever that answer changes.
import { errorText, getJson, postJson } from '../api.js';
import { $ } from '../dom.js';
import { publish } from '../store.js';

let stored = null; // true, false, or null while unknown
let focusBeforeDialog = null;

export const keyStored = () => stored;

function setKeyState(value) {
  stored = value;
  $('key-dot').dataset.state = value === true ? 'ok' : value === false ? 'missing' : 'unknown';
  $('key-chip-text').textContent = value === true ? 'Chave salva'
    : value === false ? 'Sem chave de transcrição' : 'Chave: sem resposta';
  $('key-state').textContent = value === true
    ? 'Uma chave está salva. Salvar outra substitui a atual.'
    : value === false ? 'Nenhuma chave está salva.' : 'Não foi possível saber se há uma chave salva.';
  publish('key', value);
}

// Asks the service again; gives true, false or null (no answer).
export async function refreshKeyStatus() {
  try {
    const r = await getJson('/api/groq/status');
    setKeyState(typeof r.chave === 'boolean' ? r.chave : null);
  } catch {
    setKeyState(null);
  }
  return stored;
}

export function openKeyDialog() {
  const dialog = $('key-dialog');
  $('key-err').textContent = '';
  $('key-input').value = '';
  if (!dialog.open) {
    focusBeforeDialog = document.activeElement;
    dialog.showModal();
  }
  $('key-input').focus();
  refreshKeyStatus();
}

async function saveKey(e) {
  e.preventDefault();
  const input = $('key-input');
  const value = input.value.trim();
  const err = $('key-err');
  err.textContent = '';
  if (!value) {
    err.textContent = 'Cole a chave no campo antes de salvar.';
    input.focus();
    return;
  }
  const save = $('key-save');
  save.disabled = true;
  try {
    const r = await postJson('/api/groq/set', { chave: value });
    if (r.error) {
      err.textContent = `Não foi possível salvar a chave: ${r.error}`;
    } else {
      input.value = '';
      await refreshKeyStatus();
      $('key-state').textContent = r.chave ? 'Chave salva. A transcrição já pode ser usada.' : 'Nenhuma chave foi salva.';
    }
  } catch (ex) {
    err.textContent = errorText(ex);
  } finally {
    save.disabled = false;
  }
}

export function initKeyPanel() {
  const dialog = $('key-dialog');
  $('key-open').addEventListener('click', openKeyDialog);
  // Older engines leave the focus on the page's body when a dialog closes.
  dialog.addEventListener('close', () => {
    $('key-input').value = '';
    if (focusBeforeDialog && focusBeforeDialog.isConnected) focusBeforeDialog.focus();
  });
  $('key-close').addEventListener('click', () => dialog.close());
  for (const b of document.querySelectorAll('[data-open-key]')) b.addEventListener('click', openKeyDialog);
  $('key-form').addEventListener('submit', saveKey);
}
