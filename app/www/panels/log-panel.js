// The service's error log, shown on demand under the top bar.
import { errorText, getJson } from '../api.js';
import { $ } from '../dom.js';

async function loadLog() {
  const pre = $('log-text');
  pre.textContent = 'Carregando…';
  try {
    const r = await getJson('/api/erros_srv');
    pre.textContent = typeof r.erros === 'string' ? r.erros : '(sem erros)';
    pre.scrollTop = pre.scrollHeight;
  } catch (e) {
    pre.textContent = errorText(e);
  }
}

export function setLogOpen(open) {
  $('log-panel').hidden = !open;
  $('log-toggle').setAttribute('aria-expanded', String(open));
  if (open) loadLog();
}

export function initLogPanel() {
  $('log-toggle').addEventListener('click', () => setLogOpen($('log-panel').hidden));
  $('log-refresh').addEventListener('click', loadLog);
}
