// Talking to the local service: JSON requests with fetch, uploads with XMLHttpRequest (the only
// browser API that reports the bytes sent).
//
// Every /api/ request must carry the service's access key. Inside the Marloft window the window
// adds it itself and the page never sees it. In a browser, the address that marloft-server
// prints carries it in the fragment ("#key=..."): it is moved at once to this tab's
// sessionStorage and out of the address bar, and sent as a header by fetch and XHR. The audio
// element cannot send headers: for it the page shows the key once to /api/acesso, and the
// service sets a cookie that scripts cannot read and that holds no key, only a value that lets
// the GETs of previews through (/api/preview/, where the browser sends it and nowhere else).
// Every other request here carries the key, GETs included: the cookie opens nothing else. No
// script here writes a cookie: a page of another program on another port of 127.0.0.1 shares
// this page's cookies, and would read the key from one.
const KEY_HEADER = 'X-Marloft-Key';
const KEY_STORE = 'marloft-access-key';

function takeAccessKey() {
  if (typeof window === 'undefined' || !window.sessionStorage) return null;
  const match = /(?:^#|&)key=([A-Za-z0-9_-]+)/.exec(window.location.hash);
  if (match) {
    window.sessionStorage.setItem(KEY_STORE, match[1]);
    window.history.replaceState(null, '', window.location.pathname + window.location.search);
  }
  return window.sessionStorage.getItem(KEY_STORE);
}

const accessKey = takeAccessKey();

function withKey(headers = {}) {
  return accessKey ? { ...headers, [KEY_HEADER]: accessKey } : headers;
}

// Asked for at once, so that it is mostly there before anything plays. Never rejects: without
// the cookie the audio element fails, and the player shows the service's refusal.
const cookieGranted = accessKey
  ? fetch('/api/acesso', { method: 'POST', headers: withKey(), cache: 'no-store' })
    .then((r) => r.ok, () => false)
  : Promise.resolve(true);

// Resolves once the audio element can load from /api/ (at once in the window, whose requests
// all carry the key); true when the service granted the cookie or none was needed.
export function accessCookie() {
  return cookieGranted;
}

export class ServiceError extends Error {
  constructor(message, { network = false } = {}) {
    super(message);
    this.name = 'ServiceError';
    this.network = network;
  }
}

const NO_REPLY = 'O serviço local não respondeu. Tente de novo; se persistir, feche e abra o Marloft.';

const unexpected = (status) => new ServiceError(`Resposta inesperada do serviço local (HTTP ${status}).`);

// Replies larger than this are parsed by json-worker.js, off the page's thread.
const LARGE_REPLY = 1 << 20;
let parser = null;
let parses = 0;
const waiting = new Map(); // parse id -> {resolve, reject, status}

// `own`: the buffer is this page's alone and moves to the worker; else the worker gets a copy
// (an XMLHttpRequest's reply stays readable to whoever else listens to it).
function parseInWorker(buffer, status, { own = true } = {}) {
  if (!parser) {
    parser = new Worker('/json-worker.js');
    parser.onmessage = ({ data }) => {
      const job = waiting.get(data.id);
      waiting.delete(data.id);
      if (!job) return;
      if (data.failed) {
        job.reject(unexpected(job.status));
        return;
      }
      const { reply } = data;
      if (data.clips) {
        const { start, end, duration, texts } = data.clips;
        reply.clips = Array.from(start, (s, i) => (texts && texts[i] !== null
          ? { start: s, end: end[i], duration: duration[i], text: texts[i] }
          : { start: s, end: end[i], duration: duration[i] }));
      }
      if (data.lengths) {
        // Each envelope a view of the one array the worker filled.
        let at = 0;
        reply.waveforms = Array.from(data.lengths, (n) => {
          if (n < 0) return null;
          const w = data.values.subarray(at, at + n);
          at += n;
          return w;
        });
      }
      job.resolve(reply);
    };
  }
  parses += 1;
  const id = parses;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject, status });
    parser.postMessage({ id, buffer }, own ? [buffer] : []);
  });
}

async function readJson(response) {
  const size = Number(response.headers.get('Content-Length'));
  if (size > LARGE_REPLY && typeof Worker === 'function') {
    return parseInWorker(await response.arrayBuffer(), response.status);
  }
  const text = await response.text();
  try {
    return JSON.parse(text);
  } catch {
    throw unexpected(response.status);
  }
}

// GETs `path` with the key; the response as it came, whatever its status.
export async function getResponse(path) {
  try {
    return await fetch(path, { cache: 'no-store', headers: withKey() });
  } catch {
    throw new ServiceError(NO_REPLY, { network: true });
  }
}

export async function getJson(path) {
  return readJson(await getResponse(path));
}

// POSTs a JSON body; `body` undefined sends an empty body.
export async function postJson(path, body) {
  return postJsonBody(path, body === undefined ? undefined : JSON.stringify(body));
}

// POSTs JSON already written: a string, or a Blob of its bytes (a large document built a piece
// at a time).
export async function postJsonBody(path, text) {
  let response;
  try {
    response = await fetch(path, {
      method: 'POST',
      headers: withKey(text === undefined ? {} : { 'Content-Type': 'application/json' }),
      body: text,
      cache: 'no-store',
    });
  } catch {
    throw new ServiceError(NO_REPLY, { network: true });
  }
  return readJson(response);
}

// POSTs JSON text that must go even as the page closes (fetch's keepalive, which the browser
// limits to 64 KiB); false when it could not be handed over.
export function postJsonOnExit(path, text) {
  if (text.length > 60000) return false;
  try {
    fetch(path, {
      method: 'POST', keepalive: true, cache: 'no-store', headers: withKey({ 'Content-Type': 'application/json' }), body: text,
    }).catch(() => {});
    return true;
  } catch {
    return false;
  }
}

// Sends a file as the request body. Returns {promise, abort}. `onProgress(sent, total)` follows
// the bytes sent; `onSent()` fires once the whole body is out and the service is working.
export function uploadFile(url, file, { onProgress, onSent } = {}) {
  const xhr = new XMLHttpRequest();
  let aborted = false;
  const promise = new Promise((resolve, reject) => {
    xhr.open('POST', url);
    xhr.setRequestHeader('Content-Type', 'application/octet-stream');
    if (accessKey) xhr.setRequestHeader(KEY_HEADER, accessKey);
    // Bytes, not text: a large reply is decoded and parsed off the page's thread.
    xhr.responseType = 'arraybuffer';
    xhr.upload.addEventListener('progress', (e) => {
      if (onProgress) onProgress(e.loaded, e.lengthComputable ? e.total : file.size);
    });
    xhr.upload.addEventListener('load', () => onSent && onSent());
    xhr.addEventListener('load', () => {
      const buffer = xhr.response;
      if (buffer && buffer.byteLength > LARGE_REPLY && typeof Worker === 'function') {
        parseInWorker(buffer, xhr.status, { own: false }).then(resolve, reject);
        return;
      }
      try {
        resolve(JSON.parse(new TextDecoder().decode(buffer ?? new ArrayBuffer(0))));
      } catch {
        reject(unexpected(xhr.status));
      }
    });
    xhr.addEventListener('error', () => reject(new ServiceError(NO_REPLY, { network: true })));
    xhr.addEventListener('abort', () => {
      const e = new Error('cancelado');
      e.name = 'AbortError';
      reject(e);
    });
    xhr.send(file);
  });
  return {
    promise,
    abort() {
      if (!aborted) {
        aborted = true;
        xhr.abort();
      }
    },
  };
}

// Follows the service's progress of `job` (GET /api/progresso), handing each reply that tells a
// share done to `show`, until the returned function is called. A poll that fails waits for the
// next one: the work's own reply says what went wrong.
export function watchJob(job, show) {
  let watching = true;
  let timer = null;
  const step = async () => {
    try {
      const p = await getJson(`/api/progresso?job=${encodeURIComponent(job)}`);
      if (watching && typeof p.done === 'number') show(p);
    } catch {
      // The next poll, or the work's reply.
    }
    if (watching) timer = setTimeout(step, 300);
  };
  timer = setTimeout(step, 200);
  return () => {
    watching = false;
    clearTimeout(timer);
  };
}

// Stops an upload's work: closing the request ends it on the service, and, for a request that
// names a job, the explicit cancel makes that prompt.
export function cancelRequest(request) {
  if (!request) return;
  request.abort();
  if (request.job) postJson(`/api/cancelar?job=${encodeURIComponent(request.job)}`).catch(() => {});
}

// The message to show for a failure thrown by the functions above, or by anything else.
export function errorText(e) {
  return e instanceof ServiceError ? e.message : `Erro inesperado: ${e && e.message ? e.message : e}`;
}

// The file the program was started with (see openedFileFromHash), fetched from the service as a
// File, so that the page takes it exactly like a dropped one.
export async function fetchOpenedFile({ token, name }) {
  const response = await getResponse(`/api/arquivo/${token}`);
  if (response.ok) {
    const blob = await response.blob();
    // The file's own time of last change, so that it is the same File as one chosen by hand.
    const modified = Number(response.headers.get('X-Modificado'));
    return new File([blob], name, { type: '', ...(Number.isFinite(modified) && modified > 0 ? { lastModified: modified } : {}) });
  }
  let reply = null;
  try {
    reply = JSON.parse(await response.text());
  } catch {
    // The standard error page: a token this service never gave out.
  }
  if (reply && typeof reply.error === 'string') throw new ServiceError(reply.error);
  // The window of a second Marloft hands its file to the first one's service, which does not
  // know it.
  throw new ServiceError(`Não foi possível abrir "${name}" nesta janela. Se o Marloft já estava aberto, arraste o arquivo para a janela dele.`);
}
