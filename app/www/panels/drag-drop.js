// Files dropped anywhere on the window go to the form of the visible tab. Without this, a file
// dropped outside a drop zone would make the view navigate to it and lose the page.
import { $ } from '../dom.js';
import { addCutFiles, askQueueOrAlone, batchLoaded } from './cut-batch.js';
import { setCutFile } from './cut-form.js';
import { addSubsFiles, subsBatchLoaded } from './subs-batch.js';
import { setSubsFile } from './subtitles.js';
import { activeView } from './tabs.js';

let dragDepth = 0; // dragenter and dragleave come in pairs for every element crossed

const hasFiles = (e) => e.dataTransfer && [...e.dataTransfer.types].includes('Files');

// A file given to the page (dropped, or named when the program started) goes to the visible tab.
export function takeFile(f) {
  if (activeView() === 'cut') setCutFile(f);
  else setSubsFile(f);
}

// Several files dropped at once make a batch in the visible tab, and any file joins a batch
// already there (in the cut tab, when the user says so).
function takeFiles(files) {
  const cut = activeView() === 'cut';
  if (cut && files.length === 1 && batchLoaded()) {
    // One file beside a queue: joining it or cutting it alone is the user's call.
    askQueueOrAlone(files[0]).then((answer) => { if (answer === 'alone') setCutFile(files[0]); });
  } else if (files.length > 1 || (cut ? batchLoaded() : subsBatchLoaded())) {
    if (cut) addCutFiles(files);
    else addSubsFiles(files);
  } else if (files.length) {
    takeFile(files[0]);
  }
}

export function initDragDrop() {
  const overlay = $('drop-overlay');
  window.addEventListener('dragenter', (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    dragDepth += 1;
    $('drop-overlay-text').textContent = activeView() === 'cut' ? 'Solte para cortar este áudio' : 'Solte para legendar este áudio';
    if (e.dataTransfer.items && e.dataTransfer.items.length > 1) $('drop-overlay-text').textContent = 'Solte para pôr estes áudios na fila';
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
    takeFiles([...((e.dataTransfer && e.dataTransfer.files) || [])]);
  });
}
