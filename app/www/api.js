// Talking to the local service: JSON requests with fetch, uploads with XMLHttpRequest (the only
// browser API that reports the bytes sent).

export class ServiceError extends Error {
  constructor(message, { network = false } = {}) {
    super(message);
    this.name = 'ServiceError';
    this.network = network;
  }
}

const NO_REPLY = 'O serviço local não respondeu. Tente de novo; se persistir, feche e abra o Marloft.';

async function readJson(response) {
  const text = await response.text();
  try {
    return JSON.parse(text);
  } catch {
    throw new ServiceError(`Resposta inesperada do serviço local (HTTP ${response.status}).`);
  }
}

export async function getJson(path) {
  let response;
  try {
    response = await fetch(path, { cache: 'no-store' });
  } catch {
    throw new ServiceError(NO_REPLY, { network: true });
  }
  return readJson(response);
}

// POSTs a JSON body; `body` undefined sends an empty body.
export async function postJson(path, body) {
  let response;
  try {
    response = await fetch(path, {
      method: 'POST',
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      cache: 'no-store',
    });
  } catch {
    throw new ServiceError(NO_REPLY, { network: true });
  }
  return readJson(response);
}

// Sends a file as the request body. Returns {promise, abort}. `onProgress(sent, total)` follows
// the bytes sent; `onSent()` fires once the whole body is out and the service is working.
export function uploadFile(url, file, { onProgress, onSent } = {}) {
  const xhr = new XMLHttpRequest();
  let aborted = false;
  const promise = new Promise((resolve, reject) => {
    xhr.open('POST', url);
    xhr.setRequestHeader('Content-Type', 'application/octet-stream');
    xhr.responseType = 'text';
    xhr.upload.addEventListener('progress', (e) => {
      if (onProgress) onProgress(e.loaded, e.lengthComputable ? e.total : file.size);
    });
    xhr.upload.addEventListener('load', () => onSent && onSent());
    xhr.addEventListener('load', () => {
      try {
        resolve(JSON.parse(xhr.responseText));
      } catch {
        reject(new ServiceError(`Resposta inesperada do serviço local (HTTP ${xhr.status}).`));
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

// The message to show for a failure thrown by the functions above, or by anything else.
export function errorText(e) {
  return e instanceof ServiceError ? e.message : `Erro inesperado: ${e && e.message ? e.message : e}`;
}

// The file the program was started with (see openedFileFromHash), fetched from the service as a
// File, so that the page takes it exactly like a dropped one.
export async function fetchOpenedFile({ token, name }) {
  let response;
  try {
    response = await fetch(`/api/arquivo/${token}`, { cache: 'no-store' });
  } catch {
    throw new ServiceError(NO_REPLY, { network: true });
  }
  if (response.ok) {
    const blob = await response.blob();
    return new File([blob], name, { type: '' });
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
