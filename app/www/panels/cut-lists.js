// Lists of clips out of the page and into it. "Exportar lista de trechos" writes the clips on
// view (the ticked ones, or all) as a list through the service (POST /api/lista), named as the
// export would name their files, from the export panel's own fields. "Importar lista…" sends a
// list file to the service to be read (POST /api/lista/ler), then takes what it read to the edit
// route (POST /api/trechos) before anything on view changes: a list either of them refuses
// leaves the clips as they were, and one that passes replaces them as one edit, which Ctrl+Z
// undoes.
import {
  errorText, postJson, uploadFile,
} from '../api.js';
import { $ } from '../dom.js';
import { isBars, newClipId } from '../editing.js';
import { LIST_FORMS, LIST_SCOPES, formatBytes, plural } from '../format.js';
import { saveSettings, settings } from '../settings.js';
import {
  selectedIndexes, session, setClips, subscribe,
} from '../store.js';
import { showError } from './banners.js';
import { syncClips } from './clip-sync.js';
import { currentRequest, showSaved } from './export-panel.js';

// What the service reads of a list (audio/cut_list_import.h): a larger file is not sent.
export const MAX_LIST_BYTES = 16 * 1024 * 1024;

const EXPORT_TITLE = 'Não foi possível exportar a lista';
const IMPORT_TITLE = 'Lista não importada';

let exporting = false;
let importing = false;

function say(text) {
  $('edit-status').textContent = text;
}

function showButtons() {
  const any = session.clips.length > 0 && Boolean(session.token);
  $('list-export').disabled = exporting || !any;
  $('list-import').disabled = importing || !session.token;
  $('list-export').textContent = exporting ? 'Exportando lista…' : 'Exportar lista de trechos';
  $('list-import').textContent = importing ? 'Importando…' : 'Importar lista…';
}

async function exportList() {
  if (exporting || !session.token) return;
  exporting = true;
  showButtons();
  try {
    // The service names and times the clips of its own session: it must hold them as shown.
    if (!(await syncClips())) return;
    const all = $('list-scope').value === 'todos';
    const built = currentRequest(all ? session.clips.map((_, i) => i) : selectedIndexes());
    if (built.problems) {
      showError(built.problems.map((p) => p.message).join('\n'), { title: EXPORT_TITLE });
      return;
    }
    const r = await postJson('/api/lista', { ...built.body, lista: $('list-form').value });
    if (r.error) {
      showError(r.error, { title: EXPORT_TITLE, kind: r.kind });
      return;
    }
    showSaved(r.pasta, `Lista de ${plural(Number(r.total) || 0, 'trecho', 'trechos')} salva como ${r.arquivo} em `);
  } catch (e) {
    showError(errorText(e), { title: EXPORT_TITLE });
  } finally {
    exporting = false;
    showButtons();
  }
}

// The clips read from a list as the store's records, with the times and lengths the edit route
// gave them and their envelopes.
function importedRecords(read, stored) {
  const waves = Array.isArray(stored.waveforms) ? stored.waveforms : [];
  return read.map((c, i) => {
    const s = stored.clips[i];
    return {
      id: newClipId(),
      start: s.start,
      end: s.end,
      duration: Number.isFinite(s.duration) ? s.duration : s.end - s.start,
      text: typeof c.text === 'string' ? c.text : '',
      name: typeof c.nome === 'string' ? c.nome : '',
      checked: c.marcado !== false,
      exported: undefined,
      wave: isBars(waves[i]) ? waves[i] : null,
    };
  });
}

export async function importList(file) {
  if (importing || !session.token || !file) return;
  if (file.size > MAX_LIST_BYTES) {
    showError(`"${file.name}" tem ${formatBytes(file.size)}; uma lista de trechos tem no máximo 16 MiB. Confira se escolheu o arquivo certo.`, { title: IMPORT_TITLE });
    return;
  }
  const generation = session.generation;
  const { token } = session;
  const stale = () => generation !== session.generation || token !== session.token;
  importing = true;
  showButtons();
  say(`Importando ${file.name}…`);
  try {
    const query = `token=${encodeURIComponent(token)}&nome=${encodeURIComponent(file.name)}`;
    const read = await uploadFile(`/api/lista/ler?${query}`, file).promise;
    if (read.error) {
      say('');
      showError(read.error, { title: IMPORT_TITLE, kind: read.kind });
      return;
    }
    const clips = Array.isArray(read.trechos) ? read.trechos : [];
    // The edit route checks the list as it checks every edit, and makes the session that will
    // hold it; only then does the list on view change.
    const stored = stale() ? null : await postJson('/api/trechos', {
      token, clips: clips.map((c) => ({ start: c.start, end: c.end, text: typeof c.text === 'string' ? c.text : '' })),
    });
    if (stored?.error) {
      say('');
      showError(stored.error, { title: IMPORT_TITLE, kind: stored.kind });
      return;
    }
    if (!stored || stale()) {
      say('');
      showError('Os trechos mudaram enquanto a lista era lida. Importe de novo.', { title: IMPORT_TITLE });
      return;
    }
    if (!Array.isArray(stored.clips) || stored.clips.length !== clips.length) {
      say('');
      showError('O serviço devolveu outra lista de trechos. Tente de novo.', { title: IMPORT_TITLE });
      return;
    }
    setClips(importedRecords(clips, stored), {
      label: `importar ${file.name}`, focus: 0, token: stored.token, edited: true,
    });
    const named = clips.filter((c) => typeof c.nome === 'string' && c.nome.trim() !== '').length;
    say(`${plural(clips.length, 'trecho importado', 'trechos importados')} de ${file.name}${named ? `, ${named} com nome` : ''}. Ctrl+Z volta aos anteriores.`);
  } catch (e) {
    say('');
    showError(errorText(e), { title: IMPORT_TITLE });
  } finally {
    importing = false;
    showButtons();
  }
}

function rememberChoices() {
  settings.export.listForm = $('list-form').value;
  settings.export.listScope = $('list-scope').value;
  saveSettings();
}

export function initCutLists() {
  const s = settings.export;
  $('list-form').value = LIST_FORMS.includes(s.listForm) ? s.listForm : 'csv';
  $('list-scope').value = LIST_SCOPES.includes(s.listScope) ? s.listScope : 'marcados';
  $('list-form').addEventListener('change', rememberChoices);
  $('list-scope').addEventListener('change', rememberChoices);
  $('list-export').addEventListener('click', exportList);
  $('list-import').addEventListener('click', () => $('list-file').click());
  $('list-file').addEventListener('change', (e) => {
    const [file] = e.target.files;
    // The same file chosen again is a new choice.
    e.target.value = '';
    importList(file);
  });
  subscribe('session', showButtons);
  subscribe('clips', showButtons);
  showButtons();
}
