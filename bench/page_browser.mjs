// The browser of the page benchmarks: Debian's Chromium through playwright-core as the page
// tests install it, in a fresh profile, without the tests' own browser, which keeps a copy of
// every reply's text (with 20,000 clips, work of its own in the page).
import { rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tempDir } from '../tests/page/harness.mjs';

const { chromium } = createRequire(new URL('../tests/page/package.json', import.meta.url))('playwright-core');

export async function openBrowser({ width = 1366, height = 768 } = {}) {
  const profile = tempDir('profile');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.MARLOFT_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    viewport: { width, height },
    locale: 'pt-BR',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return {
    page: context.pages()[0] || await context.newPage(),
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
