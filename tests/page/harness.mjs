// What the browser tests share: the real service (build/marloft-server) on a free loopback port,
// a stand-in for the remote transcription service, audio made with ffmpeg at test time, and
// Debian's Chromium driven by playwright-core.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const BUILD_DIR = path.resolve(process.env.MARLOFT_BUILD_DIR || path.join(here, '..', '..', 'build'));
export const ARTIFACTS = path.join(here, 'artifacts');
const CHROMIUM = process.env.MARLOFT_CHROMIUM || '/usr/bin/chromium';
const SERVER_START_LIMIT_MS = 15000;

export function tempDir(label) {
  return mkdtempSync(path.join(os.tmpdir(), `marloft-page-${label}-`));
}

// Tones and silences, in seconds, written by ffmpeg from its own generators. A tone swells and
// fades a few times a second, as speech does, so that its envelope is not flat.
export function makeAudio(file, stretches, { rate = 44100 } = {}) {
  const args = ['-hide_banner', '-loglevel', 'error', '-y'];
  for (const [kind, seconds] of stretches) {
    const source = kind === 'tone'
      ? `aevalsrc=0.7*sin(2*PI*220*t)*(0.25+0.75*abs(sin(2*PI*0.9*t))):sample_rate=${rate}:duration=${seconds}`
      : `anullsrc=channel_layout=mono:sample_rate=${rate}:duration=${seconds}`;
    args.push('-f', 'lavfi', '-i', source);
  }
  const inputs = stretches.map((_, i) => `[${i}:a]`).join('');
  args.push('-filter_complex', `${inputs}concat=n=${stretches.length}:v=0:a=1,aformat=channel_layouts=mono[out]`,
    '-map', '[out]', file);
  execFileSync('ffmpeg', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  return file;
}

// The service as a process of its own, with its own home and data folders. `--port 0` lets the
// system pick the port; the service prints its address, with the access key, once it listens.
// keyring: 'none' gives the service no reachable key store (a bus address that leads nowhere), so
// only a legacy key file can hold a key; 'private' runs it beside a keyring of its own, which
// no other test touches.
export async function startServer({ env = {}, binDir, keyring = 'none' } = {}) {
  const exe = path.join(BUILD_DIR, 'marloft-server');
  if (!existsSync(exe)) throw new Error(`${exe} is missing: build the marloft-server target first`);
  const home = tempDir('home');
  const appdata = path.join(home, 'appdata');
  mkdirSync(appdata);
  const childEnv = {
    ...process.env,
    HOME: home,
    APPDATA: appdata,
    PATH: binDir ? `${binDir}:${process.env.PATH}` : process.env.PATH,
    ...env,
  };
  let command = exe;
  let args = ['--port', '0'];
  if (keyring === 'private') {
    command = 'dbus-run-session';
    args = ['--', path.join(here, '..', '..', 'scripts', 'private-keyring.sh'), exe, ...args];
  } else {
    childEnv.DBUS_SESSION_BUS_ADDRESS = 'unix:path=/nonexistent/marloft-page-tests-bus';
  }
  // A group of its own, so that stopping it also stops the bus and keyring started with it.
  const child = spawn(command, args, { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const { port, key } = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`the service did not start: ${stderr}`)), SERVER_START_LIMIT_MS);
    child.stdout.on('data', (d) => {
      out += d;
      // The address carries the run's access key in its fragment, as a user would open it.
      const m = /http:\/\/127\.0\.0\.1:(\d+)\/#key=([A-Za-z0-9_-]+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ port: Number(m[1]), key: m[2] });
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the service exited with ${code}: ${stderr}`));
    });
  });
  return {
    url: `http://127.0.0.1:${port}/#key=${key}`,
    origin: `http://127.0.0.1:${port}`,
    key,
    home,
    appdata,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const gone = new Promise((r) => child.once('exit', r));
        process.kill(-child.pid, 'SIGTERM');
        await gone;
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// A legacy key file, which the service reads when the system's key store holds no key.
export function writeLegacyKey(server, key) {
  const dir = path.join(server.appdata, 'Marloft');
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, 'groq_key.txt'), key);
}

// Stand-in for the remote transcription service: answers the multipart transcription request
// with the given segments and records what it was sent.
export async function startTranscriber({ segments = [], text, status = 200 } = {}) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const fields = {};
      const boundary = /boundary=(.+)$/.exec(req.headers['content-type'] || '');
      if (boundary) {
        for (const part of body.toString('latin1').split(`--${boundary[1]}`)) {
          const m = /name="([^"]+)"[^\r]*\r\n(?:[^\r]+\r\n)*\r\n([\s\S]*)\r\n$/.exec(part);
          if (m) fields[m[1]] = m[1] === 'file' ? m[2].length : m[2];
        }
      }
      requests.push({ path: req.url, authorization: req.headers.authorization, fields });
      if (!req.url.endsWith('/audio/transcriptions')) {
        res.writeHead(404, { 'Content-Type': 'application/json' });
        res.end('{"error": {"message": "not found"}}');
        return;
      }
      const reply = status === 200
        ? { text: text ?? segments.map((s) => s.text).join(' '), segments }
        : { error: { message: 'falha de teste' } };
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(reply));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((r) => server.close(r)),
  };
}

// A stand-in for the desktop's folder opener, first on the service's PATH: it writes down the
// folder it was asked to show instead of opening a file manager on the test display.
export function fakeOpener() {
  const dir = tempDir('bin');
  const log = path.join(dir, 'opened.txt');
  const script = path.join(dir, 'xdg-open');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  return { dir, log };
}

// Chromium from Debian with a fresh profile, at the window's size.
export async function openBrowser({ width = 1120, height = 760 } = {}) {
  const profile = tempDir('profile');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width, height },
    locale: 'pt-BR',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--autoplay-policy=no-user-gesture-required'],
  });
  // Keeps the text of every reply of the service as the page received it, so that tests compare
  // what is shown with what was sent (the inspector may drop bodies of finished uploads).
  await context.addInitScript(() => {
    window.replies = [];
    const open = XMLHttpRequest.prototype.open;
    const send = XMLHttpRequest.prototype.send;
    XMLHttpRequest.prototype.open = function (method, url, ...rest) {
      this.replyUrl = String(url);
      return open.call(this, method, url, ...rest);
    };
    XMLHttpRequest.prototype.send = function (...args) {
      this.addEventListener('load', () => {
        const text = this.responseType === 'arraybuffer' ? new TextDecoder().decode(this.response) : this.responseText;
        window.replies.push({ url: this.replyUrl, text });
      });
      return send.apply(this, args);
    };
    const fetch = window.fetch;
    window.fetch = async (...args) => {
      const r = await fetch(...args);
      const url = String(args[0]);
      const text = await r.clone().text();
      window.replies.push({ url, text });
      return r;
    };
  });
  const page = context.pages()[0] || await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  return {
    context,
    page,
    problems,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Runs `action` and gives the parsed reply of the first request to `route` that it causes.
export async function replyTo(page, route, action) {
  const before = await page.evaluate(() => window.replies.length);
  await action();
  const handle = await page.waitForFunction(([n, r]) => {
    const hit = window.replies.slice(n).find((x) => x.url.split('?')[0] === r);
    return hit ? hit.text : null;
  }, [before, route], { timeout: 60000 });
  return JSON.parse(await handle.jsonValue());
}

export async function openPage(browser, server) {
  await browser.page.goto(server.url);
  await browser.page.waitForSelector('html[data-ready=true]');
  return browser.page;
}

export async function screenshot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  const file = path.join(ARTIFACTS, name);
  await page.screenshot({ path: file });
  return file;
}

// Holds in the browser the replies to requests whose address matches `urlPattern`, once the
// whole request has gone out, until release(): a test can then act while the work is surely
// still running for the page, however fast the machine. `paused` resolves at the first reply
// held.
export async function holdReplies(page, urlPattern) {
  const cdp = await page.context().newCDPSession(page);
  const held = [];
  let sawOne;
  const paused = new Promise((resolve) => { sawOne = resolve; });
  cdp.on('Fetch.requestPaused', (e) => { held.push(e.requestId); sawOne(); });
  await cdp.send('Fetch.enable', { patterns: [{ urlPattern, requestStage: 'Response' }] });
  return {
    paused,
    async release() {
      // A request the page has given up on can no longer be continued.
      for (const requestId of held) await cdp.send('Fetch.continueRequest', { requestId }).catch(() => {});
      await cdp.send('Fetch.disable');
      await cdp.detach();
    },
  };
}

// The page's layout must never scroll sideways.
export async function horizontalOverflow(page) {
  return page.evaluate(async () => {
    // Parts that fit themselves to their width (the timeline) do so from a resize observer,
    // in the frames after a change of the window's size: the layout is read once they ran.
    await new Promise((resolve) => { requestAnimationFrame(() => requestAnimationFrame(resolve)); });
    const doc = document.documentElement;
    const wide = [...document.querySelectorAll('body *')]
      .filter((n) => n.getClientRects().length && n.scrollWidth > n.clientWidth + 1 &&
        ['auto', 'scroll'].includes(getComputedStyle(n).overflowX))
      .map((n) => n.id || n.className || n.tagName);
    return { page: doc.scrollWidth - doc.clientWidth, scrollers: wide };
  });
}

// The visible controls of the page that something else covers: for each button, field, select,
// check box or label the user can reach, the element the browser finds at the middle of its
// part in view must be the control itself or inside it. Controls scrolled out of their
// scroller's view, or out of the window, are left out.
export async function coveredControls(page) {
  return page.evaluate(() => {
    const visibleBox = (n) => {
      let r = n.getBoundingClientRect();
      if (!r.width || !r.height) return null;
      let box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      for (let p = n.parentElement; p; p = p.parentElement) {
        const style = getComputedStyle(p);
        if (!/(auto|scroll|hidden)/.test(style.overflowY + style.overflowX)) continue;
        r = p.getBoundingClientRect();
        box = {
          left: Math.max(box.left, r.left), top: Math.max(box.top, r.top), right: Math.min(box.right, r.right), bottom: Math.min(box.bottom, r.bottom),
        };
      }
      box.right = Math.min(box.right, window.innerWidth);
      box.bottom = Math.min(box.bottom, window.innerHeight);
      return box.right - box.left >= 4 && box.bottom - box.top >= 4 ? box : null;
    };
    const controls = [...document.querySelectorAll('button, input:not([type=file]):not(.visually-hidden), select, textarea, label[for]')]
      .filter((n) => n.getClientRects().length && getComputedStyle(n).visibility !== 'hidden' && !n.closest('[hidden], dialog:not([open])'));
    const out = [];
    for (const n of controls) {
      const box = visibleBox(n);
      if (!box) continue;
      const x = (box.left + box.right) / 2;
      const y = (box.top + box.bottom) / 2;
      const hit = document.elementFromPoint(x, y);
      const label = n.tagName === 'LABEL' ? document.getElementById(n.htmlFor) : null;
      if (hit && (n.contains(hit) || hit.contains(n) || (label && (hit === label || n.contains(label))) || hit.closest('label') === n)) continue;
      out.push(`${n.id || n.textContent.trim().slice(0, 30) || n.tagName} under ${hit ? hit.id || hit.className || hit.tagName : 'nothing'}`);
    }
    return out;
  });
}

// Duration of an audio file as ffprobe reads it, in seconds.
export function probeDuration(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration',
    '-of', 'default=noprint_wrappers=1:nokey=1', file]);
  return Number(String(out).trim());
}
