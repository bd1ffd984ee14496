// Small DOM helpers shared by the panels. Texts are always set as text, never as markup, since
// many of them come from the service or from file names.

export const $ = (id) => document.getElementById(id);

const SVG_NS = 'http://www.w3.org/2000/svg';

export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'class') node.className = v;
    else if (k === 'text') node.textContent = v;
    else if (k.startsWith('aria-') || k.startsWith('data-')) node.setAttribute(k, v);
    else node[k] = v;
  }
  for (const c of children) if (c) node.append(c);
  return node;
}

export function svgEl(tag) {
  return document.createElementNS(SVG_NS, tag);
}

// One of the symbols of the page's sprite (`#i-NAME` in index.html).
export function icon(name, cls = 'icon') {
  const svg = svgEl('svg');
  svg.setAttribute('class', cls);
  svg.setAttribute('aria-hidden', 'true');
  const use = svgEl('use');
  use.setAttribute('href', `#i-${name}`);
  svg.append(use);
  return svg;
}

const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex]';

// The elements of `root` (itself included) that Tab stops on, in document order. Of a group of
// radio buttons, Tab stops only on the checked one, or on the first when none is checked.
export function tabbables(root) {
  const nodes = [root, ...root.querySelectorAll(FOCUSABLE)]
    .filter((n) => n.matches(FOCUSABLE) && n.tabIndex >= 0 && !n.disabled && n.getClientRects().length > 0);
  return nodes.filter((n) => {
    if (n.type !== 'radio' || !n.name) return true;
    const group = nodes.filter((m) => m.type === 'radio' && m.name === n.name && m.form === n.form);
    return n === (group.find((m) => m.checked) ?? group[0]);
  });
}
