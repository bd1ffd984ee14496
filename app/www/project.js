// Pure helpers of projects: what the user made of one audio file, as the one JSON document the
// service keeps (README, "Projects"): its identity, the clips with their names and ticks, the
// settings they were cut and are exported with, and the last undo steps. No DOM here, so node
// can test this file on its own.

export const PROJECT_VERSION = 1;
// Undo steps a project keeps, and the clips all of them may hold together: a step keeps only the
// clips it changed, but a new cut changes every one, and a project must stay far below the
// service's 16 MiB.
export const MAX_STEPS = 100;
export const MAX_STEP_CLIPS = 40000;

const MIB = 1 << 20;

// The file's fingerprint: SHA-256 of its size and its first and last MiB, in hexadecimal. Reads
// two MiB at most, so a file of hours is known again at once; `digest` is the hash (the page's
// crypto.subtle; another in tests).
export async function fingerprint(file, digest = (bytes) => crypto.subtle.digest('SHA-256', bytes)) {
  const head = new Uint8Array(await file.slice(0, MIB).arrayBuffer());
  const tail = file.size > MIB ? new Uint8Array(await file.slice(Math.max(MIB, file.size - MIB)).arrayBuffer()) : new Uint8Array(0);
  const size = new TextEncoder().encode(`${file.size}\n`);
  const all = new Uint8Array(size.length + head.length + tail.length);
  all.set(size, 0);
  all.set(head, size.length);
  all.set(tail, size.length + head.length);
  const hash = new Uint8Array(await digest(all));
  return [...hash].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// The fingerprint of `file` as the page knows it: made once for each File object (both tabs ask
// for it), null when the file cannot be read.
const prints = new WeakMap();
export function fingerprintOf(file) {
  if (!prints.has(file)) prints.set(file, fingerprint(file).catch(() => null));
  return prints.get(file);
}

// Both tabs write into the one project of a file: the subtitle tab reads the stored document and
// writes it back with its cues, the cut tab writes its own with the cues it knows. Each save
// runs in its turn, after the one before has ended, so that neither writes back a document
// older than the other's last save.
let turn = Promise.resolve();
export function inProjectTurn(save) {
  const run = turn.then(save, save);
  turn = run.catch(() => {});
  return run;
}

// A clip record (store.js) as a project keeps it, and back: the envelope is not kept (the
// service measures it again), the rest is.
export const clipOut = (c) => ({
  id: c.id, inicio: c.start, fim: c.end, texto: c.text, nome: c.name, marcado: c.checked, exportado: c.exported ?? null,
});

export const clipIn = (p) => ({
  id: String(p.id),
  start: Number(p.inicio),
  end: Number(p.fim),
  text: typeof p.texto === 'string' ? p.texto : '',
  name: typeof p.nome === 'string' ? p.nome : '',
  checked: p.marcado !== false,
  exported: typeof p.exportado === 'string' ? p.exportado : undefined,
  wave: null,
});

// How far two lists agree from each end, record by record: an edit changes what lies between.
function span(before, after) {
  let head = 0;
  const shortest = Math.min(before.length, after.length);
  while (head < shortest && before[head].id === after[head].id && before[head].start === after[head].start
    && before[head].end === after[head].end) head += 1;
  let tail = 0;
  const same = (a, b) => a.id === b.id && a.start === b.start && a.end === b.end;
  while (tail < shortest - head && same(before[before.length - 1 - tail], after[after.length - 1 - tail])) tail += 1;
  return { head, tail };
}

// The edit history's steps ({label, before, after, cutBefore, cutAfter}, oldest first) as a
// project keeps them: each step only the clips it changed (`inicio` is where they start in the
// list), newest kept first within MAX_STEPS and MAX_STEP_CLIPS.
export function historyOut(steps) {
  const out = [];
  let clips = 0;
  for (let k = steps.length - 1; k >= 0 && out.length < MAX_STEPS; k -= 1) {
    const s = steps[k];
    const { head, tail } = span(s.before, s.after);
    const antes = s.before.slice(head, s.before.length - tail);
    const depois = s.after.slice(head, s.after.length - tail);
    clips += antes.length + depois.length;
    if (clips > MAX_STEP_CLIPS) break;
    out.push({
      rotulo: s.label,
      inicio: head,
      antes: antes.map(clipOut),
      depois: depois.map(clipOut),
      corte_antes: s.cutBefore ? { mode: s.cutBefore.mode, cfg: s.cutBefore.cfg ?? null, detection: s.cutBefore.detection ?? null } : null,
      corte_depois: s.cutAfter ? { mode: s.cutAfter.mode, cfg: s.cutAfter.cfg ?? null, detection: s.cutAfter.detection ?? null } : null,
    });
  }
  return out.reverse();
}

// The steps of a project put back over `current` (the clips as restored, which the newest step
// left): each step's list before it is the list after it with its changed clips swapped back.
// A step that does not fit the list it is applied to ends the history there (older steps are
// left out).
export function historyIn(kept, current) {
  const steps = [];
  let after = current;
  for (let k = (Array.isArray(kept) ? kept.length : 0) - 1; k >= 0; k -= 1) {
    const s = kept[k];
    if (!s || !Array.isArray(s.antes) || !Array.isArray(s.depois) || !Number.isInteger(s.inicio)) break;
    const depois = s.depois.map(clipIn);
    const at = s.inicio;
    const fits = at >= 0 && at + depois.length <= after.length
      && depois.every((c, i) => after[at + i].id === c.id && after[at + i].start === c.start && after[at + i].end === c.end);
    if (!fits) break;
    const before = [...after.slice(0, at), ...s.antes.map(clipIn), ...after.slice(at + depois.length)];
    const cut = (c) => (c && typeof c === 'object' ? { mode: c.mode, cfg: c.cfg ?? null, detection: c.detection ?? null } : null);
    steps.push({
      label: String(s.rotulo ?? ''), before, after, cutBefore: cut(s.corte_antes), cutAfter: cut(s.corte_depois),
    });
    after = before;
  }
  return steps.reverse();
}

// "ontem às 18:40", "hoje às 9:05", "em 3 de março às 10:00" (with the year when another):
// when `then` was, as seen at `now` (both ms since 1970, local time).
export function whenText(then, now = Date.now()) {
  const t = new Date(then);
  const n = new Date(now);
  const day = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const days = Math.round((day(n) - day(t)) / 86400000);
  const hour = `${t.getHours()}:${String(t.getMinutes()).padStart(2, '0')}`;
  if (days === 0) return `hoje às ${hour}`;
  if (days === 1) return `ontem às ${hour}`;
  const months = ['janeiro', 'fevereiro', 'março', 'abril', 'maio', 'junho', 'julho', 'agosto', 'setembro', 'outubro', 'novembro', 'dezembro'];
  const year = t.getFullYear() === n.getFullYear() ? '' : ` de ${t.getFullYear()}`;
  return `em ${t.getDate()} de ${months[t.getMonth()]}${year} às ${hour}`;
}

const count = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// The offer made when a file with a saved project is chosen, from the service's summary.
export function resumeText(summary, now = Date.now()) {
  const clips = Number(summary.trechos) || 0;
  const named = Number(summary.nomeados) || 0;
  return `Continuar de onde parou? ${count(clips, 'trecho', 'trechos')}, ${named} com nome, editado ${whenText(summary.alterado, now)}`;
}

// The name a project file is offered under: the audio file's, its extension swapped.
export function projectFileName(audioName) {
  const stem = String(audioName ?? '').replace(/\.[^.]*$/, '').trim();
  return `${stem || 'projeto'}.marloft`;
}

// A project file's text as the page reads it in a browser (the window's service checks it
// itself): {project} or {error}, the error a sentence for the user.
export function readProjectFile(text) {
  let p;
  try {
    p = JSON.parse(String(text).replace(/^\uFEFF/, ''));
  } catch {
    return { error: 'o arquivo não é um projeto do Marloft (não é um JSON válido).' };
  }
  if (!p || typeof p !== 'object' || Array.isArray(p)) return { error: 'o arquivo não é um projeto do Marloft.' };
  if (p.versao !== PROJECT_VERSION) {
    return {
      error: typeof p.versao === 'number' && p.versao > PROJECT_VERSION
        ? `o projeto é da versão ${p.versao}, mais nova que a deste Marloft. Atualize o programa.`
        : 'o arquivo não é um projeto do Marloft.',
    };
  }
  const a = p.arquivo;
  if (!a || typeof a !== 'object' || typeof a.impressao !== 'string' || !a.impressao || typeof a.nome !== 'string') {
    return { error: 'o projeto não diz de qual arquivo de áudio ele é.' };
  }
  if (!Array.isArray(p.trechos)) return { error: 'o projeto não tem a lista de trechos.' };
  return { project: p };
}

// The project as the bytes of its JSON text, long lists a piece at a time with `pause` between
// the pieces, each piece encoded as it is written: a project of 20,000 clips never holds the
// page for the whole of its writing, and a Blob goes to fetch without the page encoding the
// whole text again in one task (which a string body would cost).
export async function projectBlob(p, { every = 2000, pause = () => new Promise((r) => { setTimeout(r, 0); }) } = {}) {
  const encoder = new TextEncoder();
  const parts = [];
  let text = '{';
  let first = true;
  for (const [key, value] of Object.entries(p)) {
    if (value === undefined) continue;
    text += `${first ? '' : ','}${JSON.stringify(key)}:`;
    first = false;
    if (!Array.isArray(value) || value.length <= every) {
      text += JSON.stringify(value);
      continue;
    }
    text += '[';
    for (let i = 0; i < value.length; i += every) {
      text += (i ? ',' : '') + value.slice(i, i + every).map((v) => JSON.stringify(v) ?? 'null').join(',');
      parts.push(encoder.encode(text));
      text = '';
      await pause();
    }
    text = ']';
  }
  parts.push(encoder.encode(`${text}}`));
  return new Blob(parts, { type: 'application/json' });
}
