// Error banners under the top bar. A banner stays until the user closes it or acts on it; the
// same message twice is counted on the banner already shown instead of stacking copies.
import { $, el, icon } from '../dom.js';
import { openKeyDialog } from './key-panel.js';
import { setLogOpen } from './log-panel.js';

// What the user can do about a message, when there is something to do.
function actionFor(message, retry) {
  if (/Chave do Groq/i.test(message)) return { label: 'Informar chave', run: openKeyDialog };
  if (/^Sessão expirada/.test(message) && retry) return { label: 'Fazer de novo', run: retry };
  if (/Sem conexão com o Groq/.test(message) && retry) return { label: 'Tentar de novo', run: retry };
  if (/^Falha no processamento|^Exportar:|^exportar:|^preview:/.test(message)) {
    return { label: 'Ver registro de erros', run: () => setLogOpen(true) };
  }
  return null;
}

// `retry` is offered when the message says that doing it again may work; `action` replaces the
// action the message would get.
export function showError(message, { title = 'Algo deu errado', retry, action } = {}) {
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
  const act = action || actionFor(text, retry);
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
