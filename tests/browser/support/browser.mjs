// Debian's Chromium, headless, on a fresh profile that is removed again afterwards.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const kArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export const kPhone = {
  viewport: { width: 412, height: 915 },
  deviceScaleFactor: 2.625,
  isMobile: true,
  hasTouch: true,
};

export const kDesktop = {
  viewport: { width: 1280, height: 800 },
  deviceScaleFactor: 1,
};

// Opens one browser window with `options` (viewport, touch, scale, and `args`: Chromium's
// switches beyond the usual ones); returns its page and a close() that ends the browser
// and deletes its profile.
export async function openBrowser({ args = [], ...options } = kDesktop) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'corvanel-chromium-'));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: process.env.CORVANEL_CHROMIUM || '/usr/bin/chromium',
      headless: true,
      args: [...kArgs, ...args],
      timeout: 30_000,
      ...options,
    });
  } catch (error) {
    fs.rmSync(profile, { recursive: true, force: true });
    throw error;
  }
  context.setDefaultTimeout(10_000);
  const page = context.pages()[0] ?? (await context.newPage());
  return {
    context,
    page,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}
