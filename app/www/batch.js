// A batch of files handled one after another with the same settings: the queue's entries and
// their states, and the names a batch writes under (a subfolder per file of the cut tab, a
// subtitle file per recording). No DOM and no imports here, so node can test this file on its
// own.

// More than this at once is almost surely a wrong folder picked; the queue and the service's
// memory stay sane.
export const MAX_BATCH = 50;

// An entry's state, with what the queue shows for it.
export const STATE_TEXT = Object.freeze({
  waiting: 'aguardando',
  sending: 'enviando',
  working: 'processando',
  ready: 'pronto',
  failed: 'falhou',
});

const RUNNING = new Set(['sending', 'working']);

// `stems` holds every stem given out since the queue was last emptied, of removed files too.
export function createQueue() {
  return { entries: [], lastId: 0, stems: [] };
}

export function clearQueue(queue) {
  queue.entries.length = 0;
  queue.stems.length = 0;
}

// Adds `files` as waiting entries, all of them or none: a batch cut short without a word would
// leave files out. Returns {added} or {error}.
export function addFiles(queue, files) {
  const list = [...files];
  if (!list.length) return { added: [] };
  const room = MAX_BATCH - queue.entries.length;
  if (list.length > room) {
    const error = queue.entries.length === 0
      ? `Escolha no máximo ${MAX_BATCH} arquivos de uma vez (foram ${list.length}).`
      : `A fila aceita até ${MAX_BATCH} arquivos e já tem ${queue.entries.length}: ${room <= 0 ? 'não cabe mais nenhum' : `cabem mais ${room}`}, e foram escolhidos ${list.length}.`;
    return { error };
  }
  // Each file's stem names what the batch writes for it (a subfolder, a subtitle file). It is
  // given once, distinct from every other given by this queue, so that a file never takes the
  // name another one was written under, even after that one left the queue.
  const names = list.map((file) => String(file?.name ?? ''));
  const stems = distinctNames([...queue.stems, ...names.map((n) => safeName(fileStem(n)))]).slice(queue.stems.length);
  queue.stems.push(...stems);
  const added = list.map((file, i) => {
    queue.lastId += 1;
    return { id: queue.lastId, file, name: names[i], stem: stems[i], state: 'waiting', error: '', result: null };
  });
  queue.entries.push(...added);
  return { added };
}

export const isRunning = (entry) => RUNNING.has(entry.state);

// A running file cannot be taken away under the request that carries it; every other one can.
export function removeEntry(queue, id) {
  const i = queue.entries.findIndex((e) => e.id === id);
  if (i < 0 || isRunning(queue.entries[i])) return false;
  queue.entries.splice(i, 1);
  return true;
}

export function nextWaiting(queue) {
  return queue.entries.find((e) => e.state === 'waiting') ?? null;
}

// The moves an entry may make; anything else is a fault of the caller and is refused.
const MOVES = {
  waiting: ['sending'],
  sending: ['working', 'ready', 'failed', 'waiting'],
  working: ['ready', 'failed', 'waiting'],
  ready: ['waiting'],
  failed: ['waiting'],
};

// Moves `entry` to `state`: 'failed' takes the message to show, 'ready' the service's result,
// 'waiting' (a cancelled or retried file) clears both.
export function moveTo(entry, state, detail) {
  if (!MOVES[entry.state]?.includes(state)) {
    throw new Error(`an entry cannot go from ${entry.state} to ${state}`);
  }
  entry.state = state;
  if (state === 'failed') {
    entry.error = String(detail || 'Falha sem mensagem.');
    entry.result = null;
  } else if (state === 'ready') {
    entry.error = '';
    entry.result = detail ?? null;
  } else if (state === 'waiting') {
    entry.error = '';
    entry.result = null;
  }
}

// The failed files wait again, for another try. Returns how many.
export function retryFailed(queue) {
  const failed = queue.entries.filter((e) => e.state === 'failed');
  for (const e of failed) moveTo(e, 'waiting');
  return failed.length;
}

export function counts(queue) {
  const c = { total: queue.entries.length, waiting: 0, running: 0, ready: 0, failed: 0 };
  for (const e of queue.entries) {
    if (e.state === 'waiting') c.waiting += 1;
    else if (isRunning(e)) c.running += 1;
    else c[e.state] += 1;
  }
  return c;
}

// "entrevista.mp3" -> "entrevista", as the service cuts a name: the last component, without
// its extension (a leading dot starts a name, not an extension).
export function fileStem(name) {
  const component = String(name ?? '').split(/[/\\]/).pop();
  const dot = component.lastIndexOf('.');
  return dot > 0 && dot < component.length - 1 ? component.slice(0, dot) : component;
}

export function fileExtension(name) {
  const component = String(name ?? '').split(/[/\\]/).pop();
  const dot = component.lastIndexOf('.');
  return dot > 0 && dot < component.length - 1 ? component.slice(dot) : '';
}

const UNSAFE_CHARS = /[/\\:*?"<>|\u0000-\u001f]/g;
const RESERVED = /^(con|prn|aux|nul|com[0-9]|lpt[0-9])(\..*)?$/i;
const MAX_NAME = 120;

// A stem as one folder or file name inside the chosen folder, whatever it holds: separators and
// the characters Windows refuses become "_", the names "." and ".." and names of nothing but
// dots become "arquivo", Windows' device names (CON, NUL, COM1…) get a "_", and a trailing dot
// or space, which Windows drops, goes.
export function safeName(stem) {
  let t = String(stem ?? '').replace(UNSAFE_CHARS, '_').trim().slice(0, MAX_NAME);
  t = t.replace(/[. ]+$/, '');
  if (t === '' || /^\.+$/.test(t)) return 'arquivo';
  if (RESERVED.test(t)) t = `${t}_`;
  return t;
}

// Makes names distinct as the file systems see them (case aside): the second "entrevista" becomes
// "entrevista (2)", the third "entrevista (3)", skipping any taken by another name of the list.
export function distinctNames(names) {
  const taken = new Set(names.map((n) => n.toLowerCase()));
  const used = new Set();
  return names.map((name) => {
    let out = name;
    if (used.has(out.toLowerCase())) {
      let k = 2;
      while (taken.has(`${name} (${k})`.toLowerCase()) || used.has(`${name} (${k})`.toLowerCase())) k += 1;
      out = `${name} (${k})`;
    }
    used.add(out.toLowerCase());
    return out;
  });
}

// The name a recording is sent under to the subtitle route, which names the subtitle file after
// its stem: the entry's own stem, with the file's extension, which tells the service its format.
export function uploadName(entry) {
  return entry.stem + fileExtension(entry.name);
}

// `name` inside `folder`, with the separator the folder already uses (a path typed on Windows
// may have either).
export function childPath(folder, name) {
  const f = String(folder ?? '').trim();
  const sep = f.includes('\\') && !f.includes('/') ? '\\' : '/';
  return `${f.replace(/[/\\]+$/, '')}${sep}${name}`;
}
