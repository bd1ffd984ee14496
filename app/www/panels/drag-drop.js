// Files dropped anywhere on the window go to the form of the visible tab. Without this, a file
// dropped outside a drop zone would make the view navigate to it and lose the page.
import { $ } from '../dom.js';
import { setCutFile } from './cut-form.js';
import { setSubsFile } from './subtitles.js';
import { activeView } from './tabs.js';

let dragDepth = 0; // dragenter and dragleave come in pairs for every element crossed

const hasFiles = (e) => e.dataTransfer && [...e.dataTransfer.types].includes('Files');

// A file given to the page (dropped, or named when the program started) goes to the visible tab.
export function takeFile(f) {
  if (activeView() === 'cut') setCutFile(f);
  else setSubsFile(f);
}

export function initDragDrop() {
  const overlay = $('drop-overlay');
  window.addEventListener('dragenter', (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    dragDepth += 1;
    $('drop-overlay-text').textContent = activeView() === 'cut' ? 'Solte para cortar este áudio' : 'Solte para legendar este áudio';
    overlay.hidden = false;
  });
  window.addEventListener('dragover', (e) => {
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = hasFiles(e) ? 'copy' : 'none';
  });
  window.addEventListener('dragleave', () => {
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0) overlay.hidden = true;
  });
  window.addEventListener('drop', (e) => {
    e.preventDefault();
    dragDepth = 0;
    overlay.hidden = true;
    const f = e.dataTransfer && e.dataTransfer.files && e.dataTransfer.files[0];
    if (f) takeFile(f);
  });
}
