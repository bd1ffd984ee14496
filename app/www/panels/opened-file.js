// The file the program was started with: `marloft FILE` (the menu's "Open with") names it in the
// address's fragment, and the page takes it like a dropped file. The fragment is cleared first,
// so that a reload starts empty.
import { $ } from '../dom.js';
import { errorText, fetchOpenedFile } from '../api.js';
import { openedFileFromHash } from '../format.js';
import { showError } from './banners.js';
import { takeFile } from './drag-drop.js';
import { activeView } from './tabs.js';

export async function initOpenedFile() {
  const opened = openedFileFromHash(window.location.hash);
  if (!opened) return;
  history.replaceState(null, '', window.location.pathname + window.location.search);
  const info = $(`${activeView()}-file-info`);
  const before = info.textContent;
  info.textContent = `Abrindo ${opened.name}…`;
  try {
    takeFile(await fetchOpenedFile(opened));
  } catch (e) {
    info.textContent = before;
    showError(errorText(e), { title: 'Não foi possível abrir o arquivo' });
  }
}
