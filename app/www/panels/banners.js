// Error banners under the top bar. A banner stays until the user closes it or acts on it; the
// same message twice is counted on the banner already shown instead of stacking copies.
import { $, el, icon } from '../dom.js';
import { openKeyDialog } from './key-panel.js';
import { setLogOpen } from './log-panel.js';

// What the user can do about a failure, by the kind the service gives beside its message.
function actionFor(kind, retry) {
  if (kind === 'key') return { label: 'Informar chave', run: openKeyDialog };
  if (kind === 'session_expired' && retry) return { label: 'Fazer de novo', run: retry };
  if (kind === 'no_connection' && retry) return { label: 'Tentar de novo', run: retry };
  if (kind === 'failure') return { label: 'Ver registro de erros', run: () => setLogOpen(true) };
  return null;
}

// Takes away the banners titled `title`: what they said no longer holds.
export function clearErrors(title) {
  for (const b of [...$('banners').children]) if (b.dataset.title === title) b.remove();
}

// `kind` is the service's word for what the user can do about the failure; `retry` is offered
// when that says doing it again may work; `action` replaces the action the kind would get.
export function showError(message, { title = 'Algo deu errado', kind, retry, action } = {}) {
  const banners = $('banners');
  const text = String(message || 'Erro desconhecido.');
  for (const b of banners.children) {
    if (b.dataset.message === text && b.dataset.title === title) {
      const n = Number(b.dataset.count || 1) + 1;
      b.dataset.count = String(n);
      b.querySelector('.banner-count').textContent = `×${n}`;
      return b;
    }
  }
  const act = action || actionFor(kind, retry);
  const close = el('button', { type: 'button', class: 'icon-button', 'aria-label': 'Fechar aviso', title: 'Fechar' }, icon('close'));
  const banner = el('div', { class: 'banner', role: 'alert', 'data-message': text, 'data-title': title },
    icon('alert', 'icon banner-icon'),
    el('div', { class: 'banner-body' },
      el('p', { class: 'banner-title' }, el('span', { text: title }), el('span', { class: 'banner-count' })),
      el('p', { class: 'banner-text', text })),
  );
  const actions = el('div', { class: 'banner-actions' });
  if (act) {
    const b = el('button', { type: 'button', class: 'button secondary small', text: act.label });
    b.addEventListener('click', () => {
      banner.remove();
      act.run();
    });
    actions.append(b);
  }
  actions.append(close);
  banner.append(actions);
  close.addEventListener('click', () => {
    const next = banner.nextElementSibling || banner.previousElementSibling;
    banner.remove();
    if (next) next.querySelector('.icon-button')?.focus();
  });
  banners.append(banner);
  return banner;
}
