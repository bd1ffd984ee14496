// The page's pure helpers, without a browser: formats, the settings records sent to the service,
// and the checks that stand between the user's typing and an export.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { pageModule } from './page-module.mjs';

const {
  DEFAULT_SETTINGS, buildExportRequest, buildProcessCfg, buildSubtitleCfg, formatTime,
  jobProgressText, mergeSettings, newJobId, openedFileFromHash, parseDecimal, parseTime, uploadUrl,
} = await pageModule('format.js');

test('formatTime writes mm:ss.d, rounding to the tenth and carrying into minutes and hours', () => {
  const cases = [
    [0, '00:00.0'],
    [4.25, '00:04.3'],
    [59.94, '00:59.9'],
    [59.96, '01:00.0'],
    [612.3, '10:12.3'],
    [3600, '1:00:00.0'],
    [3725.44, '1:02:05.4'],
    [-1, '00:00.0'],
    [NaN, '00:00.0'],
  ];
  for (const [seconds, text] of cases) assert.equal(formatTime(seconds), text, `formatTime(${seconds})`);
});

test('parseDecimal reads commas and points, and tells empty from invalid', () => {
  const cases = [
    ['0,5', 0.5], ['0.5', 0.5], [' 12 ', 12], [',5', 0.5], ['-35', -35], ['\u221235', -35],
    ['', null], ['   ', null], ['abc', NaN], ['1,2,3', NaN], ['4s', NaN], ['--1', NaN],
  ];
  for (const [text, value] of cases) assert.deepEqual(parseDecimal(text), value, `parseDecimal(${JSON.stringify(text)})`);
});

const typed = { mode: 'silence', target: '60', fixedTarget: '30', min: '4', max: '600', minPause: '0,5', thresh: '', language: '' };

test('the processing settings carry only the chosen mode\'s keys, with the typed numbers', () => {
  const cases = [
    ['pauses, automatic threshold', {}, {
      mode: 'silence', target_duration: 60, min_duration: 4, max_duration: 600, keep_short: false,
      min_pause: 0.5, silence_thresh: 'auto',
    }],
    ['pauses, "auto" typed', { thresh: ' Auto ' }, {
      mode: 'silence', target_duration: 60, min_duration: 4, max_duration: 600, keep_short: false,
      min_pause: 0.5, silence_thresh: 'auto',
    }],
    // 0 dB is a real threshold: it must not turn into "automatic".
    ['pauses at 0 dB', { thresh: '0' }, {
      mode: 'silence', target_duration: 60, min_duration: 4, max_duration: 600, keep_short: false,
      min_pause: 0.5, silence_thresh: 0,
    }],
    ['pauses at -30 dB', { thresh: '-30', minPause: '0.8' }, {
      mode: 'silence', target_duration: 60, min_duration: 4, max_duration: 600, keep_short: false,
      min_pause: 0.8, silence_thresh: -30,
    }],
    ['fixed length', { mode: 'fixed' }, { mode: 'fixed', target_duration: 30 }],
    ['transcription, any language', { mode: 'whisper' }, {
      mode: 'whisper', target_duration: 60, min_duration: 4, max_duration: 600, keep_short: false,
    }],
    ['transcription in Portuguese', { mode: 'whisper', language: 'pt' }, {
      mode: 'whisper', target_duration: 60, min_duration: 4, max_duration: 600, keep_short: false,
      whisper_language: 'pt',
    }],
  ];
  for (const [name, change, cfg] of cases) {
    assert.deepEqual(buildProcessCfg({ ...typed, ...change }), { cfg }, name);
  }
});

test('the margin is sent from 0 to 2 seconds, and left out when empty or zero', () => {
  const cases = [['', undefined], ['0', undefined], ['0,25', 0.25], ['2', 2]];
  for (const mode of ['silence', 'whisper']) {
    for (const [text, padding] of cases) {
      assert.equal(buildProcessCfg({ ...typed, mode, padding: text }).cfg.padding, padding, `${mode} "${text}"`);
    }
  }
  assert.equal('padding' in buildProcessCfg({ ...typed, mode: 'fixed', padding: '1' }).cfg, false, 'fixed blocks touch: no room for a margin');
});

test('settings that the service would reject or misread are stopped with a message per field', () => {
  const cases = [
    [{ target: '0' }, ['target']],
    [{ target: '' }, ['target']],
    [{ max: 'dez' }, ['max']],
    [{ min: '30', max: '20' }, ['min']],
    [{ min: '-1' }, ['min']],
    [{ minPause: '0' }, ['minPause']],
    [{ thresh: 'alto' }, ['thresh']],
    [{ mode: 'fixed', fixedTarget: '0' }, ['fixedTarget']],
    [{ padding: '2,5' }, ['padding']],
    [{ padding: '-0,1' }, ['padding']],
    [{ mode: 'whisper', padding: 'meio' }, ['padding']],
    // Fields of other modes do not stop this one.
    [{ mode: 'fixed', target: 'x', minPause: '', padding: '9' }, []],
  ];
  for (const [change, fields] of cases) {
    const r = buildProcessCfg({ ...typed, ...change });
    assert.deepEqual(Object.keys(r.errors || {}), fields, JSON.stringify(change));
  }
});

test('the subtitle settings use their own keys and leave out a blank language', () => {
  // Every request asks for readable lines: two of 42 characters, 20 characters a second.
  const reading = { chars_per_line: 42, lines_per_cue: 2, chars_per_second: 20 };
  assert.deepEqual(buildSubtitleCfg({ language: '', target: '6', min: '3', max: '10' }),
    { cfg: { target_duration: 6, min_duration: 3, max_duration: 10, ...reading } });
  assert.deepEqual(buildSubtitleCfg({ language: 'en', target: '4,5', min: '2', max: '8' }),
    { cfg: { language: 'en', target_duration: 4.5, min_duration: 2, max_duration: 8, ...reading } });
  assert.deepEqual(Object.keys(buildSubtitleCfg({ language: '', target: '6', min: '12', max: '10' }).errors), ['min']);
});

test('parseTime reads what formatTime writes and what people type, and nothing else', () => {
  const cases = [
    ['00:04.3', 4.3], ['1:02:05.4', 3725.4], ['12', 12], ['12,5', 12.5], [' 01:30 ', 90],
    ['1:60', NaN], ['1:60:00', NaN], ['', NaN], ['-1', NaN], ['1:2:3:4', NaN], ['abc', NaN],
  ];
  for (const [text, seconds] of cases) {
    const got = parseTime(text);
    if (Number.isNaN(seconds)) assert.ok(Number.isNaN(got), text);
    else assert.ok(Math.abs(got - seconds) < 1e-9, `${text} -> ${got}`);
  }
});

test('an upload URL gives back the exact name and settings, whatever characters they hold', () => {
  const name = 'Entrevista & cia #2 100% açúcar+mais.mp3';
  const cfg = { mode: 'silence', min_pause: 0.5, silence_thresh: null };
  const url = uploadUrl('/api/processar', name, cfg);
  assert.match(url, /^\/api\/processar\?nome=[^&#]*&cfg=[^&#]*$/);
  const query = url.slice(url.indexOf('?') + 1).split('&').map((f) => f.split('='));
  assert.equal(decodeURIComponent(query[0][1]), name);
  assert.deepEqual(JSON.parse(decodeURIComponent(query[1][1])), cfg);
});

test('a job id goes last in the upload URL, and only when there is one', () => {
  const id = newJobId();
  assert.match(id, /^[A-Za-z0-9_-]{1,64}$/, 'the service accepts only such ids');
  assert.notEqual(newJobId(), id);
  assert.match(uploadUrl('/api/legenda', 'a b.mp3', {}, id), new RegExp(`&job=${id}$`));
  assert.doesNotMatch(uploadUrl('/api/legenda', 'a b.mp3', {}), /job=/);
});

test('jobProgressText gives the whole percentage and the time left once known', () => {
  const cases = [
    [{ done: 0, left: null }, { pct: 0, left: '' }],
    [{ done: 0.4299, left: 65.2 }, { pct: 42, left: 'falta 01:05' }],
    [{ done: 1, left: 0 }, { pct: 100, left: '' }],
    [{ done: 1.2 }, { pct: 100, left: '' }],
    [{ done: 'x', left: 'y' }, { pct: 0, left: '' }],
  ];
  for (const [progress, expected] of cases) assert.deepEqual(jobProgressText(progress), expected, JSON.stringify(progress));
});

const clips = [
  { start: 0, end: 4.2, duration: 4.2, text: '' },
  { start: 5.1, end: 9.87, duration: 4.77, text: '' },
  { start: 10.5, end: 16, duration: 5.5, text: '' },
];
const exportSettings = { format: 'mp3', bitrate: '192k', fade: '20', prefix: 'trecho' };
const request = (change) => buildExportRequest({
  token: 'ab'.repeat(16), pasta: ' /tmp/saida ', settings: exportSettings, clips,
  selected: [0, 1, 2], names: ['', '', ''], join: false, joinName: '', srt: false, ...change,
});

test('an export sends the selected clips in order, with their exact times and trimmed names', () => {
  const r = request({ selected: [2, 0], names: ['  abertura ', '', ''] });
  assert.deepEqual(r.body, {
    token: 'ab'.repeat(16),
    pasta: '/tmp/saida',
    config: { format: 'mp3', bitrate: '192k', fade: 20, prefix: 'trecho', srt: false },
    items: [{ start: 10.5, end: 16, nome: '' }, { start: 0, end: 4.2, nome: 'abertura' }],
    join: false,
    joinName: '',
  });
});

test('numbered by their place in the list, clips without a name keep their files whatever else is ticked', () => {
  // Clip 2 left out: clip 3 is still number 3, and is sent under that name, which the service
  // would otherwise number by its place among the clips sent.
  const byList = request({ selected: [0, 2], names: ['', '', ''], numbering: 'lista' });
  assert.deepEqual(byList.body.items.map((i) => i.nome), ['trecho_001', 'trecho_003']);
  const bySelection = request({ selected: [0, 2], names: ['', '', ''], numbering: 'selecao' });
  assert.deepEqual(bySelection.body.items.map((i) => i.nome), ['', '']);
  // A typed name is kept either way, and a joined file has no clip names.
  assert.deepEqual(request({ selected: [0, 2], names: ['', '', 'fim'], numbering: 'lista' }).body.items.map((i) => i.nome), ['trecho_001', 'fim']);
  assert.deepEqual(request({ join: true, numbering: 'lista' }).body.items.map((i) => i.nome), ['', '', '']);
  // A typed name equal to another clip's place in the list is a clash too.
  assert.ok(request({ selected: [0, 2], names: ['trecho_003', '', ''], numbering: 'lista' }).problems.some((p) => p.clip === 2));
});

test('an export with nothing selected is never sent, since empty items would export every clip', () => {
  const r = request({ selected: [] });
  assert.equal(r.body, undefined);
  assert.ok(r.problems.some((p) => /Selecione ao menos um trecho/.test(p.message)));
});

test('an export is stopped before a file would replace another or land outside the folder', () => {
  const cases = [
    ['two typed names alike (case aside)', { names: ['Bloco', 'bloco', ''] }, 1],
    ['a typed name equal to a generated one', { selected: [0, 1], names: ['', 'trecho_001', ''] }, 1],
    ['a path in a name', { names: ['../fora', '', ''] }, 0],
    ['a backslash in a name', { names: ['', 'a\\b', ''] }, 1],
    ['a name of dots', { names: ['', '', '..'] }, 2],
  ];
  for (const [what, change, clip] of cases) {
    const r = request(change);
    assert.equal(r.body, undefined, what);
    assert.ok(r.problems.some((p) => p.clip === clip), `${what}: ${JSON.stringify(r.problems)}`);
  }
});

test('export settings: an emptied prefix means the file\'s name, a bad fade or joined name is stopped', () => {
  assert.equal(request({ settings: { ...exportSettings, prefix: '  ' } }).body.config.prefix, 'trecho');
  // The file's own name, or each file's in a pattern, for the clips and the joined file.
  assert.equal(request({ settings: { ...exportSettings, prefix: '' }, stem: 'aula 3' }).body.config.prefix, 'aula 3');
  assert.equal(request({ settings: { ...exportSettings, prefix: '{arquivo}_parte' }, stem: 'aula 3' }).body.config.prefix, 'aula 3_parte');
  assert.equal(request({ join: true, joinName: '{arquivo} completo', stem: 'aula 3' }).body.joinName, 'aula 3 completo');
  assert.deepEqual(request({ settings: { ...exportSettings, prefix: '' }, stem: 'aula 3', numbering: 'lista', selected: [1] }).body.items.map((i) => i.nome), ['aula 3_002']);
  assert.equal(request({ settings: { ...exportSettings, fade: '0' } }).body.config.fade, 0);
  for (const fade of ['', '-5', '2,5', 'x']) {
    assert.deepEqual(request({ settings: { ...exportSettings, fade } }).problems.map((p) => p.field), ['fade'], `fade ${fade}`);
  }
  assert.deepEqual(request({ settings: { ...exportSettings, prefix: 'a/b' } }).problems.map((p) => p.field), ['prefix']);
  assert.deepEqual(request({ join: true, joinName: 'x:y' }).problems.map((p) => p.field), ['joinName']);
});

test('a joined export names its file and ignores clashes between clip names', () => {
  const r = request({ join: true, joinName: '  completo ', names: ['a', 'a', ''], srt: true });
  assert.equal(r.body.join, true);
  assert.equal(r.body.joinName, 'completo');
  assert.equal(r.body.config.srt, true);
  assert.equal(r.body.items.length, 3);
});

test('an export asks for its subtitles as SRT or WebVTT, and only when it asks for subtitles', () => {
  assert.equal(request({ srt: true }).body.config.subtitle_format, 'srt');
  assert.equal(request({ srt: true, subtitleFormat: 'vtt' }).body.config.subtitle_format, 'vtt');
  assert.equal(request({ srt: true, subtitleFormat: 'ass' }).body.config.subtitle_format, 'srt');
  assert.equal('subtitle_format' in request({ srt: false, subtitleFormat: 'vtt' }).body.config, false);
  const kept = mergeSettings({ export: { subtitleFormat: 'vtt', listForm: 'cue', listScope: 'todos' } }).export;
  assert.deepEqual([kept.subtitleFormat, kept.listForm, kept.listScope], ['vtt', 'cue', 'todos']);
  const dropped = mergeSettings({ export: { subtitleFormat: 'ass', listForm: 'xml', listScope: 1 } }).export;
  assert.deepEqual([dropped.subtitleFormat, dropped.listForm, dropped.listScope], ['srt', 'csv', 'marcados']);
});

test('stored settings are merged over the defaults, dropping what does not fit', () => {
  assert.deepEqual(mergeSettings(null), JSON.parse(JSON.stringify(DEFAULT_SETTINGS)));
  const merged = mergeSettings({
    cut: { mode: 'loud', target: '60', min: 2, thresh: -28, extra: 1 },
    export: { format: 'flac', bitrate: '320k', fade: null, pasta: '/x' },
    subtitles: 'nada',
  });
  assert.equal(merged.cut.mode, 'silence');
  assert.equal(merged.cut.target, 60);
  assert.equal(merged.cut.min, 2);
  assert.equal(merged.cut.thresh, -28);
  assert.equal('extra' in merged.cut, false);
  assert.equal(merged.export.format, 'mp3');
  assert.equal(merged.export.bitrate, '320k');
  assert.equal(merged.export.fade, 20);
  assert.equal(merged.export.pasta, '/x');
  assert.deepEqual(merged.subtitles, { ...DEFAULT_SETTINGS.subtitles });
  assert.equal(mergeSettings({ cut: { thresh: null } }).cut.thresh, null);
});

test('the file the program was started with is read from the fragment the window writes', () => {
  const token = '0123456789abcdef0123456789abcdef';
  const cases = [
    ['', null],
    ['#', null],
    ['#nome=a.mp3', null],
    [`#arquivo=${token}`, { token, name: 'audio' }],
    [`#arquivo=${token}&nome=a.mp3`, { token, name: 'a.mp3' }],
    [`arquivo=${token}&nome=a.mp3`, { token, name: 'a.mp3' }],
    [`#arquivo=${token}&nome=fala%20%2B%20teste%20%26%20%C3%A7%C3%A3o%20%231.wav`,
      { token, name: 'fala + teste & ção #1.wav' }],
    [`#arquivo=${token}&nome=%20%20`, { token, name: 'audio' }],
    [`#arquivo=${token.toUpperCase()}&nome=a.mp3`, null],
    [`#arquivo=${token}0&nome=a.mp3`, null],
    ['#arquivo=../../etc/passwd&nome=a.mp3', null],
  ];
  for (const [hash, expected] of cases) assert.deepEqual(openedFileFromHash(hash), expected, hash);
});

// The service's tables of defaults, read from its header: { key: value } per table.
function serviceDefaults() {
  const header = readFileSync(new URL('../../src/config/config.h', import.meta.url), 'utf8');
  const tables = {};
  for (const [, name, body] of header.matchAll(/const util::Json& (\w+)\(\) \{([\s\S]*?)\n\}/g)) {
    const table = {};
    for (const [, key, value] of body.matchAll(/\{"(\w+)",\s*([^{}]+?)\}/g)) {
      table[key] = value === 'nullptr' ? null : JSON.parse(value);
    }
    tables[name] = table;
  }
  return tables;
}

test('the defaults the page shows are the service\'s own', () => {
  const { DEFAULT_CONFIG, SUBTITLE_DEFAULTS } = serviceDefaults();
  const { cut, export: exp, subtitles } = DEFAULT_SETTINGS;
  const pairs = [
    // [page's value, service table, service key]
    ['cut.mode', cut.mode, DEFAULT_CONFIG, 'mode'],
    ['cut.target', cut.target, DEFAULT_CONFIG, 'target_duration'],
    ['cut.fixedTarget', cut.fixedTarget, DEFAULT_CONFIG, 'target_duration'],
    ['cut.min', cut.min, DEFAULT_CONFIG, 'min_duration'],
    ['cut.max', cut.max, DEFAULT_CONFIG, 'max_duration'],
    ['cut.minPause', cut.minPause, DEFAULT_CONFIG, 'min_pause'],
    ['cut.thresh', cut.thresh, DEFAULT_CONFIG, 'silence_thresh'],
    ['cut.padding', cut.padding, DEFAULT_CONFIG, 'padding'],
    ['export.format', exp.format, DEFAULT_CONFIG, 'format'],
    ['export.bitrate', exp.bitrate, DEFAULT_CONFIG, 'bitrate'],
    ['export.fade', exp.fade, DEFAULT_CONFIG, 'fade'],
    ['export.prefix', exp.prefix, DEFAULT_CONFIG, 'prefix'],
    ['subtitles.target', subtitles.target, SUBTITLE_DEFAULTS, 'target_duration'],
    ['subtitles.min', subtitles.min, SUBTITLE_DEFAULTS, 'min_duration'],
    ['subtitles.max', subtitles.max, SUBTITLE_DEFAULTS, 'max_duration'],
  ];
  for (const [name, page, table, key] of pairs) {
    assert.ok(table && key in table, `${key} missing from the service's table (${name})`);
    assert.equal(page, table[key], `${name} against the service's "${key}"`);
  }
});
