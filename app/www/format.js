// Pure helpers of the page: number and time formats, the settings records sent to the service,
// and the checks made before an export. No DOM here, so node can test this file on its own.

export const DEFAULT_SETTINGS = Object.freeze({
  cut: Object.freeze({
    mode: 'silence',
    target: 60,
    fixedTarget: 60,
    min: 4,
    max: 600,
    minPause: 0.5,
    thresh: null, // null: the service reads the level from the recording ("auto")
    language: '',
    padding: 0, // seconds added around every clip after the cut
  }),
  export: Object.freeze({
    format: 'mp3',
    bitrate: '192k',
    fade: 20,
    prefix: 'trecho',
    srt: false,
    join: false,
    pasta: '',
    // How the files of clips without a name are numbered: by the clip's place in the list, which
    // stays the same whatever is ticked ('lista'), or one after the other among the ticked clips
    // ('selecao').
    numbering: 'lista',
    // The subtitles written beside the clips when asked: SubRip or WebVTT.
    subtitleFormat: 'srt',
    // The list of clips "Exportar lista de trechos" writes, and of which clips.
    listForm: 'csv',
    listScope: 'marcados',
  }),
  subtitles: Object.freeze({
    language: '',
    target: 6,
    min: 3,
    max: 10,
    pasta: '',
    format: 'srt',
  }),
});

// What makes a subtitle easy to read, as common practice has it: two lines of at most 42
// characters, read at no more than 20 characters a second. Sent with every subtitle request.
export const READING_LIMITS = Object.freeze({ chars_per_line: 42, lines_per_cue: 2, chars_per_second: 20 });
export const SUBTITLE_FORMATS = ['srt', 'vtt'];
// The forms of POST /api/lista, and which clips a list holds: the ticked ones or all.
export const LIST_FORMS = ['csv', 'rotulos', 'cue', 'capitulos', 'json'];
export const LIST_SCOPES = ['marcados', 'todos'];

export const MODES = ['silence', 'fixed', 'whisper'];
export const MAX_PADDING = 2;
export const BITRATES = ['96k', '128k', '160k', '192k', '256k', '320k'];
export const FORMATS = ['mp3', 'wav'];
export const NUMBERINGS = ['lista', 'selecao'];

// The stored settings merged over the defaults, keeping only values of the expected type, so a
// damaged or older record in localStorage can never break the page.
export function mergeSettings(stored) {
  const out = {};
  for (const [group, defaults] of Object.entries(DEFAULT_SETTINGS)) {
    const src = stored && typeof stored === 'object' && stored[group] && typeof stored[group] === 'object'
      ? stored[group] : {};
    out[group] = {};
    for (const [key, def] of Object.entries(defaults)) {
      const v = src[key];
      let ok;
      if (def === null) ok = v === null || (typeof v === 'number' && Number.isFinite(v));
      else if (typeof def === 'number') ok = typeof v === 'number' && Number.isFinite(v);
      else ok = typeof v === typeof def;
      out[group][key] = ok ? v : def;
    }
  }
  if (!MODES.includes(out.cut.mode)) out.cut.mode = DEFAULT_SETTINGS.cut.mode;
  if (!FORMATS.includes(out.export.format)) out.export.format = DEFAULT_SETTINGS.export.format;
  if (!BITRATES.includes(out.export.bitrate)) out.export.bitrate = DEFAULT_SETTINGS.export.bitrate;
  if (!NUMBERINGS.includes(out.export.numbering)) out.export.numbering = DEFAULT_SETTINGS.export.numbering;
  if (!SUBTITLE_FORMATS.includes(out.subtitles.format)) out.subtitles.format = DEFAULT_SETTINGS.subtitles.format;
  if (!SUBTITLE_FORMATS.includes(out.export.subtitleFormat)) out.export.subtitleFormat = DEFAULT_SETTINGS.export.subtitleFormat;
  if (!LIST_FORMS.includes(out.export.listForm)) out.export.listForm = DEFAULT_SETTINGS.export.listForm;
  if (!LIST_SCOPES.includes(out.export.listScope)) out.export.listScope = DEFAULT_SETTINGS.export.listScope;
  return out;
}

// "0,5", "0.5", " 12 " -> number; "" -> null; anything else -> NaN. Brazilian users type commas.
export function parseDecimal(text) {
  const t = String(text ?? '').trim().replace(/\u2212/g, '-');
  if (t === '') return null;
  if (!/^[-+]?(\d+([.,]\d*)?|[.,]\d+)$/.test(t)) return NaN;
  return Number(t.replace(',', '.'));
}

// 0.5 -> "0,5"; 60 -> "60"; null -> "".
export function formatDecimal(n) {
  if (n === null || n === undefined || !Number.isFinite(n)) return '';
  return String(n).replace('.', ',');
}

// Seconds as mm:ss.d (h:mm:ss.d from one hour on), rounded to the tenth.
export function formatTime(seconds) {
  const s = Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
  const tenths = Math.round(s * 10);
  const d = tenths % 10;
  const whole = Math.floor(tenths / 10);
  const sec = whole % 60;
  const min = Math.floor(whole / 60) % 60;
  const hours = Math.floor(whole / 3600);
  const mmss = `${String(min).padStart(2, '0')}:${String(sec).padStart(2, '0')}.${d}`;
  return hours > 0 ? `${hours}:${mmss}` : mmss;
}

// A time the user typed: "ss", "mm:ss" or "h:mm:ss", each with an optional fraction after a
// dot or a comma -> seconds; NaN for anything else.
export function parseTime(text) {
  const t = String(text ?? '').trim();
  const m = /^(?:(?:(\d+):)?(\d{1,2}):)?(\d+(?:[.,]\d*)?)$/.exec(t);
  if (!m) return NaN;
  const [, h, min, sec] = m;
  const seconds = Number(sec.replace(',', '.'));
  if ((min !== undefined && seconds >= 60) || (h !== undefined && Number(min) >= 60)) return NaN;
  return Number(h || 0) * 3600 + Number(min || 0) * 60 + seconds;
}

// Milliseconds of waiting as mm:ss.
export function formatElapsed(ms) {
  const whole = Math.max(0, Math.floor(ms / 1000));
  return `${String(Math.floor(whole / 60)).padStart(2, '0')}:${String(whole % 60).padStart(2, '0')}`;
}

export function formatBytes(n) {
  const units = ['B', 'KB', 'MB', 'GB'];
  let v = Math.max(0, n || 0);
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u += 1;
  }
  const digits = u === 0 || v >= 100 ? 0 : 1;
  return `${v.toFixed(digits).replace('.', ',')} ${units[u]}`;
}

export function plural(n, one, many) {
  return `${n} ${n === 1 ? one : many}`;
}

// The name of a clip's file when the clip has no name of its own: prefix, "_", its number counted
// from 1 (its place in the list, or in the selection: see `numbering`), at least three digits;
// the service names clips sent without a name the same way, by their place among those sent.
export function generatedName(prefix, position) {
  return `${prefix}_${String(position).padStart(3, '0')}`;
}

// What a prefix field may hold that stands for each file's own name: "{arquivo}_parte" names the
// clips of "aula 3.mp3" "aula 3_parte_001", those of the next file after that file.
export const FILE_TOKEN = '{arquivo}';
export const isNamePattern = (text) => String(text ?? '').includes(FILE_TOKEN);

// The prefix actually sent for a file whose name without extension is `stem` (made safe as a
// file name): an emptied field means the file's own name, shown as its placeholder, or the
// default when there is no file; a pattern has the file's name put in.
export function effectivePrefix(text, stem = '') {
  const t = String(text ?? '').trim();
  const own = String(stem ?? '').trim() || DEFAULT_SETTINGS.export.prefix;
  return t === '' ? own : t.split(FILE_TOKEN).join(own);
}

// What the threshold field takes besides a number, for the automatic level.
const AUTO_WORDS = ['auto', 'automático', 'automatico'];

// Checks the cut settings as typed; returns {cfg} or {errors: {field: message}}.
// `values` holds the raw field texts: mode, target, fixedTarget, min, max, minPause, thresh,
// language, padding.
export function buildProcessCfg(values) {
  const errors = {};
  const num = (field, { positive = false, allowZero = true, optional = false } = {}) => {
    const v = parseDecimal(values[field]);
    if (v === null) {
      if (!optional) errors[field] = 'Informe um número.';
      return null;
    }
    if (Number.isNaN(v)) {
      errors[field] = 'Use apenas números, como 4 ou 0,5.';
      return null;
    }
    if (positive && v <= 0) errors[field] = 'Use um valor maior que zero.';
    else if (!allowZero && v < 0) errors[field] = 'Use um valor a partir de zero.';
    return v;
  };
  const mode = MODES.includes(values.mode) ? values.mode : 'silence';
  const cfg = { mode };
  if (mode === 'fixed') {
    cfg.target_duration = num('fixedTarget', { positive: true });
  } else {
    cfg.target_duration = num('target', { positive: true });
    cfg.min_duration = num('min', { allowZero: false });
    cfg.max_duration = num('max', { positive: true });
    if (cfg.min_duration !== null && cfg.max_duration !== null && !errors.min && !errors.max &&
        cfg.min_duration > cfg.max_duration) {
      errors.min = 'O mínimo não pode passar do máximo.';
    }
    cfg.keep_short = false;
    if (mode === 'silence') {
      cfg.min_pause = num('minPause', { positive: true });
      // Left empty (or "auto"), the service reads the level from the recording itself.
      const typedThresh = String(values.thresh ?? '').trim().toLowerCase();
      cfg.silence_thresh = AUTO_WORDS.includes(typedThresh) ? 'auto' : (num('thresh', { optional: true }) ?? 'auto');
    } else {
      const lang = String(values.language ?? '').trim();
      if (lang) cfg.whisper_language = lang;
    }
    // The silence kept on each side of a clip; none when left empty or zero.
    const padding = num('padding', { allowZero: false, optional: true });
    if (padding !== null && !errors.padding) {
      if (padding > MAX_PADDING) errors.padding = `Use um valor de 0 a ${formatDecimal(MAX_PADDING)}.`;
      else if (padding > 0) cfg.padding = padding;
    }
  }
  return Object.keys(errors).length ? { errors } : { cfg };
}

// The subtitle route's own record: language and the three cue lengths.
export function buildSubtitleCfg(values) {
  const errors = {};
  const cfg = {};
  const lang = String(values.language ?? '').trim();
  if (lang) cfg.language = lang;
  for (const [field, key] of [['target', 'target_duration'], ['min', 'min_duration'], ['max', 'max_duration']]) {
    const v = parseDecimal(values[field]);
    if (v === null) errors[field] = 'Informe um número.';
    else if (Number.isNaN(v)) errors[field] = 'Use apenas números, como 6 ou 2,5.';
    else if (v <= 0) errors[field] = 'Use um valor maior que zero.';
    else cfg[key] = v;
  }
  if (!errors.min && !errors.max && cfg.min_duration > cfg.max_duration) {
    errors.min = 'O mínimo não pode passar do máximo.';
  }
  Object.assign(cfg, READING_LIMITS);
  return Object.keys(errors).length ? { errors } : { cfg };
}

// The file the program was started with, as the window hands it over in the address's fragment:
// "#arquivo=TOKEN&nome=NAME". {token, name}, or null when the fragment names no such file.
export function openedFileFromHash(hash) {
  const params = new URLSearchParams(String(hash ?? '').replace(/^#/, ''));
  const token = params.get('arquivo');
  if (!token || !/^[0-9a-f]{32}$/.test(token)) return null;
  const name = (params.get('nome') || '').trim();
  return { token, name: name || 'audio' };
}

// The query of an upload: the file's name and the settings as JSON text.
// `job`, when given, names the work so that its progress can be read and it can be cancelled.
export function uploadUrl(route, name, cfg, job) {
  const url = `${route}?nome=${encodeURIComponent(name)}&cfg=${encodeURIComponent(JSON.stringify(cfg))}`;
  return job ? `${url}&job=${encodeURIComponent(job)}` : url;
}

// A fresh job id (letters, digits and '-', as the service accepts).
export function newJobId() {
  if (globalThis.crypto && typeof globalThis.crypto.randomUUID === 'function') return globalThis.crypto.randomUUID();
  return `job-${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

// What the busy line says of a job's progress ({done, left} from /api/progresso): the whole
// percentage, and the time left once the service can estimate it.
export function jobProgressText(progress) {
  const pct = Math.floor(Math.min(1, Math.max(0, Number(progress.done) || 0)) * 100);
  const left = typeof progress.left === 'number' && progress.left > 0 ? `falta ${formatElapsed(progress.left * 1000)}` : '';
  return { pct, left };
}

// Characters that no file system we write to accepts in a name, and path separators, which
// would send the file somewhere else than the chosen folder.
const BAD_NAME = /[/\\:*?"<>|\u0000-\u001f]/;

export function nameProblem(name) {
  const t = String(name ?? '').trim();
  if (t === '') return null;
  if (BAD_NAME.test(t)) return 'O nome não pode ter / \\ : * ? " < > |';
  if (/^\.+$/.test(t)) return 'Escolha um nome com letras ou números.';
  return null;
}

// The number of the file of clip `index`, `pos`th of the selection, under `numbering`.
export const fileNumber = (numbering, index, pos) => (numbering === 'selecao' ? pos : index) + 1;

// The file names an export would write, in order (without extension), so that clashes can be
// caught before a file silently replaces another.
export function exportFileNames({
  selected, names, prefix, join, joinName, numbering = 'selecao',
}) {
  if (join) {
    const t = String(joinName ?? '').trim();
    return [t === '' ? `${prefix}_unido` : t];
  }
  return selected.map((index, pos) => {
    const t = String(names[index] ?? '').trim();
    return t === '' ? generatedName(prefix, fileNumber(numbering, index, pos)) : t;
  });
}

// Builds the export request, or gives the problems that stop it. `selected` holds the indexes of
// the chosen clips in the order shown; `names` the typed names by clip index. With `numbering`
// 'lista' a clip without a name is sent with the name of its place in the list, which the
// service would otherwise number by its place among those sent.
export function buildExportRequest({
  token, pasta, settings, clips, selected, names, join, joinName, srt, numbering = 'selecao', stem = '',
  subtitleFormat = 'srt',
}) {
  const problems = [];
  if (!token) problems.push({ message: 'Corte um arquivo antes de exportar.' });
  if (!selected.length) problems.push({ message: 'Selecione ao menos um trecho para exportar.' });
  const prefix = effectivePrefix(settings.prefix, stem);
  const prefixProblem = nameProblem(prefix);
  if (prefixProblem) problems.push({ field: 'prefix', message: `Prefixo: ${prefixProblem}` });
  const fade = Number.isInteger(settings.fade) ? settings.fade : parseDecimal(settings.fade);
  if (fade === null || Number.isNaN(fade) || fade < 0 || !Number.isInteger(fade)) {
    problems.push({ field: 'fade', message: 'O fade é um número inteiro de milissegundos, como 20.' });
  }
  const joined = String(joinName ?? '').split(FILE_TOKEN).join(String(stem ?? '').trim() || prefix);
  if (join) {
    const p = nameProblem(joined);
    if (p) problems.push({ field: 'joinName', message: `Nome do arquivo unido: ${p}` });
  } else {
    for (const index of selected) {
      const p = nameProblem(names[index]);
      if (p) problems.push({ clip: index, message: `Trecho ${index + 1}: ${p}` });
    }
    const seen = new Map();
    exportFileNames({
      selected, names, prefix, join, joinName: joined, numbering,
    }).forEach((n, pos) => {
      const key = n.toLowerCase();
      if (seen.has(key)) {
        problems.push({
          clip: selected[pos],
          message: `Os trechos ${selected[seen.get(key)] + 1} e ${selected[pos] + 1} gerariam o mesmo arquivo "${n}"; um substituiria o outro.`,
        });
      } else {
        seen.set(key, pos);
      }
    });
  }
  if (problems.length) return { problems };
  const items = selected.map((index) => {
    const typed = String(names[index] ?? '').trim();
    return {
      start: clips[index].start,
      end: clips[index].end,
      nome: typed === '' && numbering === 'lista' && !join ? generatedName(prefix, index + 1) : typed,
    };
  });
  return {
    body: {
      token,
      pasta: String(pasta ?? '').trim(),
      config: {
        format: settings.format,
        bitrate: settings.bitrate,
        fade,
        prefix,
        srt: Boolean(srt),
        ...(srt ? { subtitle_format: SUBTITLE_FORMATS.includes(subtitleFormat) ? subtitleFormat : 'srt' } : {}),
      },
      items,
      join: Boolean(join),
      joinName: join ? joined.trim() : '',
    },
  };
}

// A clip's length as the service measured it, else from its bounds.
// What the automatic pause detector found ("deteccao" of a cut's reply), as the page says it:
// {line: "Ruído de fundo −48 dBFS · limiar −41 dBFS · 212 pausas", warning: text or null}, or
// null when there are no findings.
export function detectionSummary(d) {
  if (!d || typeof d !== 'object') return null;
  const db = (v) => `${Math.round(Number(v)).toString().replace('-', '−')} dBFS`;
  const parts = [`Ruído de fundo ${db(d.ruido_db)}`, `limiar ${db(d.limiar_db)}`, plural(Number(d.pausas) || 0, 'pausa', 'pausas')];
  const forced = Number(d.cortes_forcados) || 0;
  if (forced > 0) parts.push(plural(forced, 'corte forçado', 'cortes forçados'));
  if (d.fundo_variavel) parts.push('fundo variável (música?)');
  return { line: parts.join(' · '), warning: typeof d.aviso === 'string' && d.aviso ? d.aviso : null };
}

export function clipDuration(c) {
  return Number.isFinite(c.duration) ? c.duration : (c.end - c.start);
}
