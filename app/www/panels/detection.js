// What the automatic pause detector found, under the title of a cut: the background, the
// threshold it chose and the pauses it heard, and, when the result may not be what the user
// wants, why and what to try. The timeline draws the same threshold over its envelope.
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
}

export function initDetection() {
  subscribe('session', show);
  subscribe('clips', show);
  show();
}
