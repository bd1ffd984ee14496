// The access key in a browser: the page shows it to the service by header, and the service sets
// the cookie that the audio element needs, out of reach of scripts, holding no key, and sent for
// previews alone; every other request of the page carries the key. A page of another program on
// another port of 127.0.0.1, in the same browser, shares that cookie jar: it must read neither the
// key nor the cookie, and what it sends to the service is refused. A program on another port that
// the browser visits gets the cookie, and with it the previews and nothing else.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { rmSync } from 'node:fs';
import path from 'node:path';
import {
  holdReplies, makeAudio, openBrowser, openPage, replyTo, startServer, tempDir,
} from './harness.mjs';

// Another program's web server on loopback: the same empty page at every path, and the cookies
// the browser sent it, by path. Its page is opened under /api/preview/, where the cookie would be
// visible to its scripts were it not HttpOnly.
async function startOtherServer() {
  const cookies = {};
  const server = http.createServer((req, res) => {
    cookies[req.url] = req.headers.cookie || '';
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<!doctype html><title>outro programa</title>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    cookies,
    close: () => new Promise((r) => server.close(r)),
  };
}

// The status of a GET sent as a program outside the browser would send it, with `cookie`.
function statusWithCookie(url, cookie) {
  return new Promise((resolve, reject) => {
    http.get(url, { headers: { Cookie: cookie } }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    }).on('error', reject);
  });
}

describe('the access key in a browser', () => {
  let work;
  let audio;
  let server;
  let other;
  let browser;
  let page;
  let granting;
  let token;
  // Every request of the page to the service's /api/.
  const sent = [];

  before(async () => {
    work = tempDir('access');
    audio = makeAudio(path.join(work, 'fala.wav'), [['tone', 2], ['silence', 1], ['tone', 2]]);
    server = await startServer();
    other = await startOtherServer();
    browser = await openBrowser();
    browser.page.on('request', (r) => {
      if (r.url().startsWith(`${server.origin}/api/`)) sent.push(r);
    });
    // The service's grant of the cookie is held back until the first test lets it through.
    granting = await holdReplies(browser.page, '*/api/acesso*');
    page = await openPage(browser, server);
    await granting.paused;
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await other?.close();
    rmSync(work, { recursive: true, force: true });
  });

  const grantedCookie = async () => {
    const name = `marloft_key_${new URL(server.origin).port}`;
    return (await browser.context.cookies(`${server.origin}/api/preview/`)).find((c) => c.name === name);
  };

  test('a clip asked for before the cookie is granted waits for it, then plays with the cookie alone', async () => {
    await page.setInputFiles('#cut-file', audio);
    await page.check('input[name=mode][value=silence]', { force: true });
    await page.fill('#cut-target', '2');
    await page.fill('#cut-min', '1');
    await page.fill('#cut-max', '3');
    const reply = await replyTo(page, '/api/processar', () => page.click('#cut-submit'));
    assert.equal(reply.error, undefined, `processing failed: ${reply.error}`);
    token = reply.token;
    await page.waitForSelector('.clip');

    await page.click('.clip:nth-child(1) .play');
    assert.equal(await page.evaluate(() => document.getElementById('player').getAttribute('src')), null,
      'no preview is asked for before the cookie is there');
    const previewed = page.waitForResponse((r) => r.url().includes('/api/preview/'));
    await granting.release();
    const preview = await previewed;
    assert.ok(preview.status() === 200 || preview.status() === 206, `preview answered ${preview.status()}`);
    await page.waitForFunction(() => {
      const a = document.getElementById('player');
      return !a.paused && a.currentTime > 0.2;
    }, null, { timeout: 15000 });

    const cookie = await grantedCookie();
    assert.ok(cookie, 'the service set the access cookie');
    assert.equal(cookie.httpOnly, true);
    assert.equal(cookie.sameSite, 'Strict');
    assert.equal(cookie.path, '/api/preview/');
    assert.ok(!cookie.value.includes(server.key), 'the cookie holds no key');
    const sent = await preview.request().allHeaders();
    assert.equal(sent['x-marloft-key'], undefined, 'the audio element sends no key header');
    assert.ok((sent.cookie || '').includes(`${cookie.name}=${cookie.value}`), 'it sends the cookie');
    assert.ok(!(await page.evaluate(() => document.cookie)).includes(server.key));
  });

  test('a page on another port of this machine reads neither the key nor the cookie, and is refused', async () => {
    assert.ok(token, 'the clip of the test before');
    const cookie = await grantedCookie();
    const outsider = await browser.context.newPage();
    try {
      await outsider.goto(`${other.origin}/api/preview/pagina.html`);
      const jar = await outsider.evaluate(() => document.cookie);
      assert.ok(!jar.includes(server.key), `the key is readable: ${jar}`);
      assert.ok(!jar.includes(cookie.value), `the cookie is readable: ${jar}`);

      const preview = `${server.origin}/api/preview/${token}/0`;
      // The browser blocks the audio element's view of a refusal (a JSON reply is no media), so
      // for it the element's failure is what shows; the fetches show the service's status.
      const attempts = [
        { what: 'a fetch of a preview', url: preview, method: 'GET', expect: 403 },
        { what: 'an audio element', url: preview, audio: true, expect: 'failed' },
        { what: 'a POST of an edit', url: `${server.origin}/api/trechos`, method: 'POST', expect: 403 },
      ];
      for (const attempt of attempts) {
        const answered = attempt.audio ? null : outsider.waitForResponse((r) => r.url() === attempt.url);
        const outcome = await outsider.evaluate(({ url, audio, method, clips }) => {
          if (audio) {
            return new Promise((resolve) => {
              const a = new Audio(url);
              a.addEventListener('loadedmetadata', () => resolve('loaded'));
              a.addEventListener('error', () => resolve('failed'));
            });
          }
          // With the cookies of this browser, as any page that tried would send them.
          return fetch(url, {
            method, mode: 'no-cors', credentials: 'include', body: method === 'POST' ? clips : undefined,
          }).then(() => 'sent', () => 'failed');
        }, { ...attempt, clips: JSON.stringify({ token, clips: [] }) });
        const seen = answered ? (await answered).status() : outcome;
        assert.equal(seen, attempt.expect, attempt.what);
      }
    } finally {
      await outsider.close();
    }
  });

  test('the cookie that a visit takes to another port opens previews and nothing else', async () => {
    assert.ok(token, 'the clip of the first test');
    const cookie = await grantedCookie();
    const outsider = await browser.context.newPage();
    try {
      await outsider.goto(`${other.origin}/api/erros_srv`);
      await outsider.goto(`${other.origin}/api/preview/x/0`);
    } finally {
      await outsider.close();
    }
    assert.ok(!other.cookies['/api/erros_srv'].includes(cookie.value), 'the cookie went outside the previews');
    // The browser keeps cookies apart by host, not by port: the other program has it.
    const taken = other.cookies['/api/preview/x/0'];
    assert.ok(taken.includes(`${cookie.name}=${cookie.value}`), `the browser did not send the cookie: ${taken}`);

    assert.equal(await statusWithCookie(`${server.origin}/api/preview/${token}/0`, taken), 200);
    for (const p of ['/api/erros_srv', '/api/progresso?job=x', `/api/visao_geral?token=${token}`,
      `/api/silencios?token=${token}`, `/api/arquivo/${'0'.repeat(32)}`, '/api/groq/status']) {
      assert.equal(await statusWithCookie(`${server.origin}${p}`, taken), 403, p);
    }
  });

  test('a clip the audio element cannot load is asked for again with the key, to say why', async () => {
    await page.route('**/api/preview/**', (route) => (
      route.request().resourceType() === 'media' ? route.abort() : route.continue()));
    try {
      const again = page.waitForRequest((r) => r.url().includes('/api/preview/') && r.resourceType() !== 'media');
      await page.click('.clip:nth-child(2) .play');
      const headers = await (await again).allHeaders();
      assert.equal(headers['x-marloft-key'], server.key);
      await page.locator('.banner', { hasText: 'Não foi possível tocar o trecho 2' }).waitFor();
    } finally {
      await page.unroute('**/api/preview/**');
    }
  });

  test('every request of the page carries the key, but the audio element\'s previews', async () => {
    const kinds = new Set();
    for (const r of sent) {
      const { pathname } = new URL(r.url());
      const headers = await r.allHeaders();
      if (r.resourceType() === 'media') {
        assert.ok(pathname.startsWith('/api/preview/'), `the audio element asked for ${pathname}`);
        assert.equal(headers['x-marloft-key'], undefined, pathname);
      } else {
        assert.equal(headers['x-marloft-key'], server.key, `${r.method()} ${pathname}`);
      }
      kinds.add(`${r.resourceType() === 'media' ? 'media' : r.method()} ${pathname.split('/').slice(0, 3).join('/')}`);
    }
    for (const expected of ['media /api/preview', 'GET /api/preview', 'GET /api/groq', 'GET /api/visao_geral', 'POST /api/processar']) {
      assert.ok(kinds.has(expected), `no ${expected} among ${[...kinds].join(', ')}`);
    }
  });
});
