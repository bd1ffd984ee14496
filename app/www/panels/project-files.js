// Project files where the user chooses: "Salvar projeto como…" writes the project of the file on
// view into a `.marloft` file (to take the work to another machine, or keep a version), and
// "Abrir projeto…" reads one. In the window both go through its own save and open dialogs, and
// the service writes and reads the file; in a browser the project is downloaded, and opened
// from a file input. What an opened project does next is the caller's (projects.js).
import { errorText, postJson, postJsonBody } from '../api.js';
import { $, el } from '../dom.js';
import { projectFileName, readProjectFile } from '../project.js';
import { showError } from './banners.js';

const OPEN_TITLE = 'Não foi possível abrir o projeto';

// The window's dialog for a project file, through the service: the chosen path, '' when the
// user cancelled, null when there is no window to show one (a browser).
async function chooseInWindow(mode, name = '') {
  try {
    const r = await postJson(`/api/projeto/escolher?modo=${mode}&nome=${encodeURIComponent(name)}`);
    return typeof r.arquivo === 'string' ? r.arquivo : null;
  } catch {
    return null;
  }
}

function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = el('a', { href: url, download: name, hidden: true });
  document.body.append(a);
  a.click();
  a.remove();
  // Once the browser has taken the download.
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// Writes `body` (a Blob of the JSON), the project of audio file `audioName`, where the user chooses: {where} (the
// path written, or the name of the download) once it is written or handed to the browser, null
// when the user cancelled or the write failed (the page says why).
export async function saveProjectFile(body, audioName) {
  const name = projectFileName(audioName);
  const chosen = await chooseInWindow('salvar', name);
  if (chosen === '') return null;
  if (chosen === null) {
    download(body, name);
    return { where: name, downloaded: true };
  }
  try {
    const r = await postJsonBody(`/api/projeto/salvar_como?arquivo=${encodeURIComponent(chosen)}`, body);
    if (r.error) throw new Error(r.error);
    return { where: r.arquivo };
  } catch (e) {
    showError(errorText(e), { title: 'O projeto não foi salvo no arquivo' });
    return null;
  }
}

let opened = () => {};

// Asks for a project file and hands what it holds to the callback given to initProjectFiles:
// {project, audio, motivo}. In the window the service has looked for its audio already (at the
// saved path, else under its name beside the project file): `audio` is {token, nome, caminho}
// when found, else null with `motivo` saying why. In a browser `audio` is null.
export async function openProjectFile() {
  const chosen = await chooseInWindow('abrir');
  if (chosen === '') return;
  if (chosen === null) {
    $('project-file').click();
    return;
  }
  try {
    const r = await postJson('/api/projeto/abrir', { arquivo: chosen });
    if (r.error) throw new Error(r.error);
    opened({ project: r.projeto, audio: r.audio ?? null, motivo: r.motivo ?? null });
  } catch (e) {
    showError(errorText(e), { title: OPEN_TITLE });
  }
}

export function initProjectFiles({ onOpened }) {
  opened = onOpened;
  const input = $('project-file');
  input.addEventListener('change', async () => {
    const file = input.files[0];
    input.value = '';
    if (!file) return;
    let read;
    try {
      read = readProjectFile(await file.text());
    } catch {
      read = { error: 'o arquivo não pôde ser lido.' };
    }
    if (read.error) {
      showError(`Projeto não aberto: "${file.name}": ${read.error}`, { title: OPEN_TITLE });
      return;
    }
    opened({ project: read.project, audio: null, motivo: null });
  });
}
