// Parts that the cutting form, the export panel and the subtitle tab have in common: the drop
// zone's file, the busy area under a form's button, field errors, the language list, the
// folder chooser and the "saved" line with its folder.
import { errorText, postJson } from '../api.js';
import { $, el } from '../dom.js';
import { formatBytes, formatElapsed } from '../format.js';
import { showError } from './banners.js';

const LANGUAGES = [
  ['', 'Automático'], ['pt', 'Português'], ['en', 'Inglês'], ['es', 'Espanhol'],
  ['fr', 'Francês'], ['it', 'Italiano'], ['de', 'Alemão'], ['nl', 'Holandês'],
  ['pl', 'Polonês'], ['ru', 'Russo'], ['tr', 'Turco'], ['ar', 'Árabe'], ['hi', 'Híndi'],
  ['ja', 'Japonês'], ['ko', 'Coreano'], ['zh', 'Chinês'],
];

// The elements of a form are named `${prefix}-drop`, `${prefix}-busy` and so on.
export function showFile(prefix, file) {
  $(`${prefix}-drop`).dataset.empty = 'false';
  $(`${prefix}-file-name`).textContent = file.name;
  $(`${prefix}-file-info`).textContent = formatBytes(file.size);
}

// A submit without a file: the drop zone shakes, says what is missing and offers its button.
export function askForFile(prefix) {
  const drop = $(`${prefix}-drop`);
  drop.classList.remove('shake');
  void drop.offsetWidth; // restarts the animation
  drop.classList.add('shake');
  $(`${prefix}-file-info`).textContent = 'Escolha um arquivo de áudio primeiro.';
  drop.querySelector('label').focus();
}

// The busy area under a form's button: a real progress bar while the bytes go out, then a
// running clock while the service works.
export function makeBusy(prefix, submitLabel) {
  const box = $(`${prefix}-busy`);
  const label = $(`${prefix}-busy-label`);
  const time = $(`${prefix}-busy-time`);
  const bar = $(`${prefix}-progress`);
  const submit = $(`${prefix}-submit`);
  let timer = 0;
  return {
    upload(sent, total) {
      box.hidden = false;
      submit.disabled = true;
      const pct = total > 0 ? Math.min(100, (sent / total) * 100) : 0;
      bar.value = pct;
      label.textContent = `Enviando… ${Math.floor(pct)}%`;
      time.textContent = `${formatBytes(sent)} de ${formatBytes(total)}`;
    },
    working(text) {
      box.hidden = false;
      submit.disabled = true;
      bar.removeAttribute('value');
      label.textContent = text;
      const t0 = performance.now();
      time.textContent = formatElapsed(0);
      clearInterval(timer);
      timer = setInterval(() => { time.textContent = formatElapsed(performance.now() - t0); }, 250);
    },
    done() {
      clearInterval(timer);
      box.hidden = true;
      submit.disabled = false;
      submit.querySelector('span').textContent = submitLabel;
    },
  };
}

// `ids` maps a field of `errors` to the id of its input; the input's message goes to `${id}-err`.
export function setFieldErrors(errors, ids) {
  let first = null;
  for (const [field, id] of Object.entries(ids)) {
    const input = $(id);
    const msg = errors[field] || '';
    input.setAttribute('aria-invalid', msg ? 'true' : 'false');
    const errEl = $(`${id}-err`);
    if (errEl) errEl.textContent = msg;
    if (msg && !first && !input.closest('[hidden]')) first = input;
  }
  if (first) first.focus();
}

export function fillLanguages(select, value) {
  for (const [code, name] of LANGUAGES) select.append(el('option', { value: code, text: name }));
  select.value = LANGUAGES.some(([c]) => c === value) ? value : '';
}

// The window's folder dialog, through the service; without a window the user types the path.
export async function chooseFolder(input, button) {
  button.disabled = true;
  try {
    const r = await postJson('/api/pasta');
    if (r.pasta === null || typeof r.pasta !== 'string') {
      showError('O seletor de pastas não está disponível aqui. Digite o caminho da pasta no campo.', {
        title: 'Seletor de pastas indisponível',
        action: { label: 'Digitar caminho', run: () => input.focus() },
      });
    } else if (r.pasta !== '') {
      input.value = r.pasta;
      // As if typed: the folder is remembered like one the user wrote.
      input.dispatchEvent(new Event('input', { bubbles: true }));
      input.dispatchEvent(new Event('change', { bubbles: true }));
    }
  } catch (e) {
    showError(errorText(e), { title: 'Não foi possível abrir o seletor de pastas' });
  } finally {
    button.disabled = false;
  }
}

export async function openFolder(pasta) {
  try {
    const r = await postJson('/api/abrir', { pasta });
    if (r.ok !== true) showError(`Não foi possível abrir a pasta ${pasta}.`, { title: 'Abrir pasta' });
  } catch (e) {
    showError(errorText(e), { title: 'Abrir pasta' });
  }
}

// The line that says where the files went (`${kind}-done`), the folder shown as code.
export function showDone(kind, pasta, lead, tail = '') {
  const text = $(`${kind}-done-text`);
  text.replaceChildren(document.createTextNode(lead), el('code', { text: pasta }), document.createTextNode(tail));
  $(`${kind}-done`).hidden = false;
}
