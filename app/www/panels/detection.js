// What the automatic pause detector found, under the title of a cut: the background, the
// threshold it chose and the pauses it heard, and, when the result may not be what the user
// wants, why and what to try; and when the file seems incomplete, how much of it could be read.
// The timeline draws the same threshold over its envelope.
import { $ } from '../dom.js';
import { detectionSummary } from '../format.js';
import { session, subscribe } from '../store.js';

function show() {
  const summary = detectionSummary(session.detection);
  const line = $('cut-detection');
  const warning = $('cut-detection-warning');
  line.hidden = !summary;
  line.textContent = summary ? summary.line : '';
  warning.hidden = !summary?.warning;
  warning.textContent = summary?.warning ?? '';
  // A file that seems cut short: how much of it could be read.
  $('cut-file-warning').hidden = !session.fileWarning;
  $('cut-file-warning').textContent = session.fileWarning ?? '';
}

export function initDetection() {
  subscribe('session', show);
  subscribe('clips', show);
  show();
}
