// The two tabs of the top bar (cutting, subtitles), with the arrow keys of a tab list.
// Publishes 'view' with the tab chosen.
import { $ } from '../dom.js';
import { publish } from '../store.js';

const tabs = () => [$('tab-cut'), $('tab-subs')];

export const activeView = () => ($('tab-cut').getAttribute('aria-selected') === 'true' ? 'cut' : 'subs');

function selectTab(tab, focus = false) {
  for (const t of tabs()) {
    const on = t === tab;
    t.setAttribute('aria-selected', String(on));
    t.tabIndex = on ? 0 : -1;
    $(t.getAttribute('aria-controls')).hidden = !on;
  }
  if (focus) tab.focus();
  publish('view', activeView());
}

export function initTabs() {
  const list = tabs();
  for (const t of list) {
    t.addEventListener('click', () => selectTab(t));
    t.addEventListener('keydown', (e) => {
      const i = list.indexOf(t);
      let next = null;
      if (e.key === 'ArrowRight') next = list[(i + 1) % list.length];
      else if (e.key === 'ArrowLeft') next = list[(i - 1 + list.length) % list.length];
      else if (e.key === 'Home') next = list[0];
      else if (e.key === 'End') next = list[list.length - 1];
      if (next) {
        e.preventDefault();
        selectTab(next, true);
      }
    });
  }
}
