// The pure helpers of projects: the fingerprint, the undo steps kept in a project and put back,
// and the offer's words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { pageModule } from './page-module.mjs';

const {
  fingerprint, historyIn, historyOut, inProjectTurn, projectBlob, projectFileName, readProjectFile, resumeText, whenText, MAX_STEP_CLIPS,
} = await pageModule('project.js');
const { mergeWithNext, removeAt, splitAt } = await pageModule('editing.js');

const sha256 = async (bytes) => createHash('sha256').update(bytes).digest();
const record = (id, start, end, name = '') => ({
  id, start, end, duration: undefined, text: '', name, checked: true, exported: undefined, wave: null,
});

test('a file is known by its size and its first and last MiB, not by its name', async () => {
  const mib = 1 << 20;
  const bytes = new Uint8Array(3 * mib).map((_, i) => i % 251);
  const a = await fingerprint(new Blob([bytes]), sha256);
  assert.match(a, /^[0-9a-f]{64}$/);
  assert.equal(await fingerprint(new File([bytes], 'outro nome.mp3'), sha256), a);
  // A byte changed in the middle is not read; one in the last MiB is.
  const middle = bytes.slice();
  middle[Math.floor(1.5 * mib)] ^= 1;
  assert.equal(await fingerprint(new Blob([middle]), sha256), a);
  const end = bytes.slice();
  end[end.length - 1] ^= 1;
  assert.notEqual(await fingerprint(new Blob([end]), sha256), a);
  assert.notEqual(await fingerprint(new Blob([bytes.slice(1)]), sha256), a, 'another size');
  assert.match(await fingerprint(new Blob([]), sha256), /^[0-9a-f]{64}$/);
});

test('undo steps kept in a project come back as the same lists, through JSON', () => {
  const start = [record('a', 0, 4, 'um'), record('b', 5, 8), record('c', 9, 12, 'três')];
  // Split, delete, merge: each step the list before and after it, as the edit history has them.
  const s1 = splitAt(start, 0, 2);
  const s2 = removeAt(s1, 2);
  const s3 = mergeWithNext(s2, 0);
  const steps = [
    { label: 'dividir', before: start, after: s1, cutBefore: { mode: 'silence', cfg: null }, cutAfter: { mode: 'silence', cfg: null } },
    { label: 'excluir', before: s1, after: s2 },
    { label: 'juntar', before: s2, after: s3 },
  ];
  const kept = JSON.parse(JSON.stringify(historyOut(steps)));
  // A step keeps only what it changed.
  assert.deepEqual(kept.map((s) => [s.rotulo, s.inicio, s.antes.length, s.depois.length]), [['dividir', 0, 1, 2], ['excluir', 2, 1, 0], ['juntar', 0, 2, 1]]);
  const back = historyIn(kept, s3.map((c) => ({ ...c, wave: null })));
  assert.equal(back.length, 3);
  const ids = (list) => list.map((c) => [c.id, c.start, c.end, c.name]);
  steps.forEach((s, k) => {
    assert.deepEqual(ids(back[k].before), ids(s.before), `before ${s.label}`);
    assert.deepEqual(ids(back[k].after), ids(s.after), `after ${s.label}`);
    assert.equal(back[k].label, s.label);
  });
  assert.equal(back[0].cutBefore.mode, 'silence');
  // Steps that no longer fit the list they are put back on end the history there.
  assert.deepEqual(historyIn(kept, [record('x', 0, 1)]), []);
  assert.deepEqual(historyIn(null, s3), []);
});

test('a project keeps the newest steps that fit its share of clips', () => {
  const many = Array.from({ length: MAX_STEP_CLIPS / 4 }, (_, i) => record(`c${i}`, i, i + 0.5));
  const again = many.map((c) => ({ ...c, id: `n${c.id}` }));
  // Each new cut changes every clip: two of them and a delete are more than a project keeps.
  const steps = [
    { label: 'antigo', before: again, after: many },
    { label: 'recortar', before: many, after: again },
    { label: 'excluir', before: again, after: removeAt(again, 0) },
  ];
  assert.deepEqual(historyOut(steps).map((s) => s.rotulo), ['recortar', 'excluir']);
});

test('the offer says how much was done and when, in Portuguese', () => {
  const now = new Date(2026, 11, 19, 15, 30).getTime();
  const cases = [
    [new Date(2026, 11, 18, 18, 40).getTime(), 'ontem às 18:40'],
    [new Date(2026, 11, 19, 9, 5).getTime(), 'hoje às 9:05'],
    [new Date(2026, 2, 3, 10, 0).getTime(), 'em 3 de março às 10:00'],
    [new Date(2025, 11, 31, 23, 59).getTime(), 'em 31 de dezembro de 2025 às 23:59'],
  ];
  for (const [then, text] of cases) assert.equal(whenText(then, now), text);
  assert.equal(resumeText({ trechos: 12, nomeados: 9, alterado: cases[0][0] }, now),
    'Continuar de onde parou? 12 trechos, 9 com nome, editado ontem às 18:40');
  assert.equal(resumeText({ trechos: 1, nomeados: 0, alterado: cases[1][0] }, now),
    'Continuar de onde parou? 1 trecho, 0 com nome, editado hoje às 9:05');
});

test('a project written a piece at a time is the same JSON as written at once', async () => {
  const p = {
    versao: 1,
    arquivo: { nome: 'a "b".mp3', impressao: 'f'.repeat(64), caminho: null },
    trechos: Array.from({ length: 10 }, (_, i) => ({ id: `t${i}`, inicio: i, fim: i + 0.5, nome: i % 3 ? '' : 'ção\n', marcado: true })),
    exportacao: undefined,
    historico: [{ rotulo: 'x', antes: [], depois: [undefined] }],
    alterado: 1,
  };
  let pauses = 0;
  for (const every of [1, 3, 10, 2000]) {
    const blob = await projectBlob(p, { every, pause: async () => { pauses += 1; } });
    assert.equal(await blob.text(), JSON.stringify(p), `pieces of ${every}`);
  }
  assert.equal(pauses, 10 + 4, 'a pause after each piece of a list longer than a piece');
});

test('a project file read in a browser: what is refused, and why', () => {
  const ok = { versao: 1, arquivo: { nome: 'a.mp3', impressao: 'abc' }, trechos: [] };
  assert.deepEqual(readProjectFile(`\uFEFF${JSON.stringify(ok)}`), { project: ok });
  const refused = [
    ['not JSON', 'nada', 'o arquivo não é um projeto do Marloft (não é um JSON válido).'],
    ['a list', '[]', 'o arquivo não é um projeto do Marloft.'],
    ['no version', '{"arquivo": {}}', 'o arquivo não é um projeto do Marloft.'],
    ['a newer version', '{"versao": 2}', 'o projeto é da versão 2, mais nova que a deste Marloft. Atualize o programa.'],
    ['no audio identity', '{"versao": 1, "arquivo": {"nome": "a.mp3"}, "trechos": []}', 'o projeto não diz de qual arquivo de áudio ele é.'],
    ['no clips', '{"versao": 1, "arquivo": {"nome": "a.mp3", "impressao": "x"}}', 'o projeto não tem a lista de trechos.'],
  ];
  for (const [what, text, error] of refused) assert.deepEqual(readProjectFile(text), { error }, what);
  assert.deepEqual(['Aula 3.mp3', 'sem extensão', '.wav', ''].map(projectFileName),
    ['Aula 3.marloft', 'sem extensão.marloft', 'projeto.marloft', 'projeto.marloft']);
});

test('the saves of both tabs run one after another, and a failed one does not stop the next', async () => {
  const events = [];
  let release;
  const slow = inProjectTurn(async () => {
    events.push('cut tab reads');
    await new Promise((resolve) => { release = resolve; });
    events.push('cut tab writes');
  });
  const failing = inProjectTurn(async () => {
    events.push('subtitle tab reads');
    throw new Error('disco cheio');
  });
  const last = inProjectTurn(async () => { events.push('cut tab again'); return 'feito'; });
  await new Promise((resolve) => setTimeout(resolve, 20));
  assert.deepEqual(events, ['cut tab reads']);
  release();
  await slow;
  await assert.rejects(failing, /disco cheio/);
  assert.equal(await last, 'feito');
  assert.deepEqual(events, ['cut tab reads', 'cut tab writes', 'subtitle tab reads', 'cut tab again']);
});
