// The batch's queue and names without a browser: which moves an entry may make, what can be
// removed, the limit on files, and the subfolder and file names a batch writes under, which
// must stay inside the chosen folder and never fall on each other.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageModule } from './page-module.mjs';

const {
  MAX_BATCH, addFiles, childPath, clearQueue, counts, createQueue, fileStem, moveTo, nextWaiting,
  removeEntry, retryFailed, safeName, uploadName,
} = await pageModule('batch.js');

const files = (...names) => names.map((name) => ({ name, size: 10 }));

test('a queue runs its files in order, keeps each one\'s outcome, and a failure leaves the others alone', () => {
  const q = createQueue();
  assert.deepEqual(addFiles(q, files('a.mp3', 'b.mp3', 'c.mp3')).added.map((e) => e.state), ['waiting', 'waiting', 'waiting']);
  const [a, b, c] = q.entries;
  assert.equal(nextWaiting(q), a);
  moveTo(a, 'sending');
  moveTo(a, 'working');
  assert.equal(nextWaiting(q), b, 'the running file is not offered again');
  moveTo(a, 'ready', { token: 't' });
  moveTo(b, 'sending');
  moveTo(b, 'failed', 'Arquivo danificado.');
  assert.equal(nextWaiting(q), c);
  assert.deepEqual(counts(q), { total: 3, waiting: 1, running: 0, ready: 1, failed: 1 });
  assert.deepEqual(a.result, { token: 't' });
  assert.equal(b.error, 'Arquivo danificado.');
  // A cancelled file waits again, without the outcome of anything before.
  moveTo(c, 'sending');
  moveTo(c, 'waiting');
  assert.equal(nextWaiting(q), c);
  assert.equal(c.result, null);
  // A retry takes the failed files again and leaves the ready ones alone.
  assert.equal(retryFailed(q), 1);
  assert.deepEqual(q.entries.map((e) => [e.state, e.error]), [['ready', ''], ['waiting', ''], ['waiting', '']]);
  assert.deepEqual(a.result, { token: 't' });
});

test('moves that make no sense are refused instead of hiding a fault', () => {
  const cases = [['waiting', 'ready'], ['waiting', 'failed'], ['waiting', 'working'], ['ready', 'failed'], ['failed', 'ready']];
  for (const [from, to] of cases) {
    const entry = { state: from, error: '', result: null };
    assert.throws(() => moveTo(entry, to), undefined, `${from} -> ${to}`);
    assert.equal(entry.state, from);
  }
});

test('any file but the running one can be taken out of the queue', () => {
  const q = createQueue();
  addFiles(q, files('a.mp3', 'b.mp3', 'c.mp3', 'd.mp3'));
  const [a, b, c, d] = q.entries;
  moveTo(a, 'sending');
  moveTo(c, 'sending');
  moveTo(c, 'failed', 'x');
  moveTo(d, 'sending');
  moveTo(d, 'ready', {});
  assert.equal(removeEntry(q, a.id), false, 'running');
  assert.equal(removeEntry(q, b.id), true, 'waiting');
  assert.equal(removeEntry(q, c.id), true, 'failed');
  assert.equal(removeEntry(q, d.id), true, 'ready');
  assert.equal(removeEntry(q, 999), false, 'unknown');
  assert.deepEqual(q.entries, [a]);
});

test('the queue takes at most MAX_BATCH files, and a choice that does not fit is refused whole', () => {
  const q = createQueue();
  const many = (n) => files(...Array.from({ length: n }, (_, i) => `f${i}.mp3`));
  const over = addFiles(q, many(MAX_BATCH + 1));
  assert.match(over.error, new RegExp(`no máximo ${MAX_BATCH} arquivos .*foram ${MAX_BATCH + 1}`));
  assert.equal(q.entries.length, 0);
  assert.equal(addFiles(q, many(MAX_BATCH - 2)).added.length, MAX_BATCH - 2);
  const more = addFiles(q, many(3));
  assert.match(more.error, /já tem 48: cabem mais 2, e foram escolhidos 3/);
  assert.equal(q.entries.length, MAX_BATCH - 2);
  assert.equal(addFiles(q, many(2)).added.length, 2);
  assert.match(addFiles(q, many(1)).error, /não cabe mais nenhum/);
  // Ids stay distinct across additions, so a removal never takes another file.
  assert.equal(new Set(q.entries.map((e) => e.id)).size, MAX_BATCH);
});

test('a stem becomes one name inside the chosen folder, whatever it holds', () => {
  const cases = [
    ['entrevista', 'entrevista'],
    ['..', 'arquivo'],
    ['.', 'arquivo'],
    ['...', 'arquivo'],
    ['', 'arquivo'],
    ['   ', 'arquivo'],
    ['../../etc', '.._.._etc'],
    ['a/b\\c', 'a_b_c'],
    ['C:\\Windows', 'C__Windows'],
    ['quem? "eu" <já> |x| *', 'quem_ _eu_ _já_ _x_ _'],
    ['fim. ', 'fim'],
    ['linha\nnova', 'linha_nova'],
    ['CON', 'CON_'],
    ['com1', 'com1_'],
    ['nul.backup', 'nul.backup_'],
    ['console', 'console'],
    ['aula 3 – revisão', 'aula 3 – revisão'],
  ];
  for (const [stem, name] of cases) assert.equal(safeName(stem), name, JSON.stringify(stem));
  assert.equal(safeName('x'.repeat(300)).length, 120);
});

test('each file gets a stem of its own, distinct even when stems repeat, for as long as the queue lives', () => {
  assert.equal(fileStem('entrevista.mp3'), 'entrevista');
  assert.equal(fileStem('.oculto'), '.oculto');
  assert.equal(fileStem('a.b.wav'), 'a.b');
  const q = createQueue();
  const stems = (added) => added.map((e) => e.stem);
  assert.deepEqual(
    stems(addFiles(q, files('entrevista.mp3', 'Entrevista.wav', 'entrevista (2).mp3', 'aula.mp3', 'entrevista.m4a', '...mp3', '..')).added),
    ['entrevista', 'Entrevista (3)', 'entrevista (2)', 'aula', 'entrevista (4)', 'arquivo', 'arquivo (2)'],
  );
  // A file added later, or after the one of its name left, never takes a name already given:
  // that file's folder may already hold its export.
  const [first] = q.entries;
  removeEntry(q, first.id);
  assert.deepEqual(stems(addFiles(q, files('entrevista.mp3', 'a.b.wav')).added), ['entrevista (5)', 'a.b']);
  clearQueue(q);
  assert.deepEqual(q.entries, []);
  assert.deepEqual(stems(addFiles(q, files('entrevista.mp3')).added), ['entrevista']);
  // The subtitle route names each file after the stem of the name it was sent under.
  const sent = addFiles(createQueue(), files('aula.mp3', 'aula.wav', 'CON.mp3', 'sem extensão')).added.map(uploadName);
  assert.deepEqual(sent, ['aula.mp3', 'aula (2).wav', 'CON_.mp3', 'sem extensão']);
});

test('a subfolder is joined with the separator the chosen folder uses', () => {
  const cases = [
    ['/home/ana/cortes', 'entrevista', '/home/ana/cortes/entrevista'],
    ['/home/ana/cortes/', 'entrevista', '/home/ana/cortes/entrevista'],
    ['/', 'x', '/x'],
    ['C:\\Users\\Ana\\Cortes', 'entrevista (2)', 'C:\\Users\\Ana\\Cortes\\entrevista (2)'],
    ['C:\\Users\\Ana\\Cortes\\', 'a', 'C:\\Users\\Ana\\Cortes\\a'],
    ['D:\\', 'a', 'D:\\a'],
    ['C:/Users/Ana', 'a', 'C:/Users/Ana/a'],
    ['  /tmp/x  ', 'a', '/tmp/x/a'],
  ];
  for (const [folder, name, out] of cases) assert.equal(childPath(folder, name), out, folder);
});
