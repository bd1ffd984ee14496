// Failures as the user meets them: error replies in banners that stay until closed, the error
// log panel, transcription without a key, and the key panel, which never shows a stored key.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  readFileSync, rmSync, statSync, writeFileSync,
} from 'node:fs';
import path from 'node:path';
import {
  makeAudio, openBrowser, openPage, replyTo, startServer, startTranscriber, tempDir, writeLegacyKey,
} from './harness.mjs';

describe('errors', () => {
  let work;
  let broken;
  let audio;
  let transcriber;
  let server;
  let browser;
  let page;

  before(async () => {
    work = tempDir('errors');
    broken = path.join(work, 'quebrado.mp3');
    writeFileSync(broken, 'isto não é áudio\n'.repeat(200));
    audio = makeAudio(path.join(work, 'fala.wav'), [['tone', 1.5], ['silence', 0.5], ['tone', 1.5]]);
    transcriber = await startTranscriber({ status: 500 });
    server = await startServer({ env: { MARLOFT_GROQ_URL: transcriber.url } });
    browser = await openBrowser();
    page = await openPage(browser, server);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await transcriber?.close();
    rmSync(work, { recursive: true, force: true });
  });

  test('an error reply stays in a banner until closed, and the error log shows it', async () => {
    await page.setInputFiles('#cut-file', broken);
    await page.check('input[name=mode][value=silence]', { force: true });
    const reply = await replyTo(page, '/api/processar', () => page.click('#cut-submit'));
    assert.match(reply.error, /^Falha no processamento: O arquivo não parece ser de áudio/);
    assert.equal(reply.kind, 'failure');
    const banner = page.locator('.banner[role=alert]');
    await banner.waitFor();
    assert.equal(await banner.locator('.banner-text').textContent(), reply.error);
    assert.equal(await banner.locator('.banner-title span').first().textContent(), 'Não foi possível cortar o áudio');
    await page.waitForTimeout(1500);
    assert.equal(await banner.count(), 1, 'the banner does not go away by itself');
    assert.equal(await page.isHidden('#cut-results'), true, 'no clips are shown for a failure');

    await banner.getByRole('button', { name: 'Ver registro de erros' }).click();
    assert.equal(await banner.count(), 0, 'acting on the banner closes it');
    assert.equal(await page.getAttribute('#log-toggle', 'aria-expanded'), 'true');
    await page.waitForFunction(() => document.getElementById('log-text').textContent.includes('[PROCESSAR]'));
    await page.click('#log-toggle');
    assert.equal(await page.isHidden('#log-panel'), true);
  });

  test('a file cut short is cut as far as it goes, and says how much of it could be read', async () => {
    const whole = makeAudio(path.join(work, 'gravação.mp3'), [['tone', 40]], { rate: 16000 });
    const cut = path.join(work, 'cortada.mp3');
    writeFileSync(cut, readFileSync(whole).subarray(0, Math.floor(statSync(whole).size / 2)));
    await page.setInputFiles('#cut-file', cut);
    await page.check('input[name=mode][value=fixed]', { force: true });
    await page.fill('#cut-fixed', '5');
    const reply = await replyTo(page, '/api/processar', () => page.click('#cut-submit'));
    assert.equal(reply.error, undefined, reply.error);
    assert.ok(reply.arquivo_incompleto, 'the reply says the file is incomplete');
    await page.waitForSelector('#cut-file-warning:not([hidden])');
    assert.match(await page.textContent('#cut-file-warning'), /^O arquivo parece incompleto: .*0:40.*0:(19|20|21)/);
    await page.check('input[name=mode][value=silence]', { force: true });
  });

  test('the transcription modes say plainly when no key is stored', async () => {
    await page.waitForFunction(() => document.getElementById('key-chip-text').textContent === 'Sem chave de transcrição');
    await page.check('input[name=mode][value=whisper]', { force: true });
    const notice = page.locator('#cut-fields [data-needs-key]');
    assert.equal(await notice.isVisible(), true);
    assert.match(await notice.textContent(), /Nenhuma chave de transcrição está salva/);
    await page.setInputFiles('#cut-file', audio);
    await page.click('#cut-submit');
    const banner = page.locator('.banner', { hasText: 'Chave do Groq não configurada. Informe sua chave no app.' });
    await banner.waitFor();
    await banner.getByRole('button', { name: 'Informar chave' }).click();
    assert.equal(await page.isVisible('#key-dialog'), true);
    assert.equal(await page.textContent('#key-state'), 'Nenhuma chave está salva.');
    await page.click('#key-close');

    await page.click('#tab-subs');
    assert.equal(await page.isVisible('#subs-form [data-needs-key]'), true);
    await page.click('#tab-cut');
    await page.check('input[name=mode][value=silence]', { force: true });
  });

  test('a refusal of the transcription service is shown in the subtitle tab', async () => {
    // A legacy key file is enough for the service to try.
    writeLegacyKey(server, 'chave-recusada');
    await page.click('#tab-subs');
    await page.setInputFiles('#subs-file', audio);
    const reply = await replyTo(page, '/api/legenda', () => page.click('#subs-submit'));
    assert.equal(typeof reply.error, 'string');
    const banner = page.locator('.banner', { hasText: 'Não foi possível gerar a legenda' });
    await banner.waitFor();
    assert.equal(await banner.locator('.banner-text').textContent(), reply.error);
    assert.equal(await page.isHidden('#subs-results'), true);
    assert.equal(transcriber.requests.length, 1);
  });
});

describe('the key panel', () => {
  let server;
  let browser;
  let page;
  const KEY = 'gsk_teste_9f3a1c';

  before(async () => {
    server = await startServer({ keyring: 'private' });
    browser = await openBrowser();
    page = await openPage(browser, server);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test('a key typed in the panel is stored, and the page never shows it back', async () => {
    await page.click('#key-open');
    await page.waitForFunction(() => document.getElementById('key-state').textContent === 'Nenhuma chave está salva.');
    assert.equal(await page.getAttribute('#key-input', 'type'), 'password');

    // An empty field sends nothing.
    await page.click('#key-save');
    assert.equal(await page.textContent('#key-err'), 'Cole a chave no campo antes de salvar.');

    await page.fill('#key-input', `  ${KEY}\n`);
    const [request] = await Promise.all([
      page.waitForRequest((r) => r.url().endsWith('/api/groq/set')),
      page.click('#key-save'),
    ]);
    assert.deepEqual(JSON.parse(request.postData()), { chave: KEY }, 'the key goes out trimmed');
    const reply = await page.waitForFunction(() => window.replies.find((r) => r.url === '/api/groq/set')?.text)
      .then((h) => h.jsonValue()).then(JSON.parse);
    assert.deepEqual(reply, { ok: true, chave: true });
    await page.waitForFunction(() => document.getElementById('key-chip-text').textContent === 'Chave salva');
    assert.equal(await page.textContent('#key-state'), 'Chave salva. A transcrição já pode ser usada.');
    assert.equal(await page.inputValue('#key-input'), '');

    await page.click('#key-close');
    await page.reload();
    await page.waitForFunction(() => document.getElementById('key-chip-text').textContent === 'Chave salva');
    await page.click('#key-open');
    await page.waitForFunction(() => document.getElementById('key-state').textContent.startsWith('Uma chave está salva'));
    const shown = await page.evaluate(() => document.documentElement.outerHTML +
      [...document.querySelectorAll('input')].map((i) => i.value).join(' ') + JSON.stringify(localStorage));
    assert.equal(shown.includes(KEY), false);
  });
});
