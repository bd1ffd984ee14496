// The page's entry: starts every panel of panels/ in an order that matters only where two
// panels listen to the same topic of the store (the player stops a clip before the list
// redraws). Each panel owns its part of index.html and its own state; the session they share
// lives in store.js.
import { initClipList } from './panels/clip-list.js';
import { initCutBatch } from './panels/cut-batch.js';
import { initCutForm } from './panels/cut-form.js';
import { initCutLists } from './panels/cut-lists.js';
import { initDetection } from './panels/detection.js';
import { initDragDrop } from './panels/drag-drop.js';
import { initEditHistory } from './panels/edit-history.js';
import { initEditor } from './panels/editor.js';
import { initExportPanel } from './panels/export-panel.js';
import { initKeyPanel, refreshKeyStatus } from './panels/key-panel.js';
import { initLogPanel } from './panels/log-panel.js';
import { initOpenedFile } from './panels/opened-file.js';
import { initPlayer } from './panels/player.js';
import { initProjects } from './panels/projects.js';
import { initRecut } from './panels/recut.js';
import { initSubsBatch } from './panels/subs-batch.js';
import { initSubtitles } from './panels/subtitles.js';
import { initTabs } from './panels/tabs.js';
import { initTimeline } from './panels/timeline.js';

initTabs();
initKeyPanel();
initLogPanel();
initCutForm();
initPlayer();
initClipList();
initTimeline();
initDetection();
initEditor();
initEditHistory();
initRecut();
initExportPanel();
initCutLists();
initSubtitles();
initCutBatch();
initSubsBatch();
initDragDrop();
initOpenedFile();
initProjects();
refreshKeyStatus();
document.documentElement.dataset.ready = 'true';
