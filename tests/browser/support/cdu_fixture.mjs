// The CDU page in Chromium against the fake program (fake_cdu.mjs), and where its
// screenshots go.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { openBrowser } from './browser.mjs';
import { FakeCdu } from './fake_cdu.mjs';

// Window options by name: the phones the page is made for, a phone on its side, a
// tablet and a desktop.
export const kWindows = {
  phone: {
    viewport: { width: 412, height: 915 },
    deviceScaleFactor: 2.625,
    isMobile: true,
    hasTouch: true,
  },
  smallPhone: {
    viewport: { width: 390, height: 844 },
    deviceScaleFactor: 3,
    isMobile: true,
    hasTouch: true,
  },
  phoneLandscape: {
    viewport: { width: 915, height: 412 },
    deviceScaleFactor: 2.625,
    isMobile: true,
    hasTouch: true,
  },
  smallPhoneLandscape: {
    viewport: { width: 844, height: 390 },
    deviceScaleFactor: 3,
    isMobile: true,
    hasTouch: true,
  },
  tablet: {
    viewport: { width: 820, height: 1180 },
    deviceScaleFactor: 2,
    isMobile: true,
    hasTouch: true,
  },
  desktop: { viewport: { width: 1280, height: 800 }, deviceScaleFactor: 1 },
  // Phones with the browser's bars showing: a 390 x 844 iPhone in Safari (its status bar,
  // address bar and toolbar take 180 pixels) and a 360 x 740 Android phone in Chrome (status
  // bar 24, address bar 56, button navigation 48).
  phoneWithBars: {
    viewport: { width: 390, height: 664 },
    deviceScaleFactor: 3,
    isMobile: true,
    hasTouch: true,
  },
  smallPhoneWithBars: {
    viewport: { width: 360, height: 612 },
    deviceScaleFactor: 3,
    isMobile: true,
    hasTouch: true,
  },
  // A large tablet, as beside the simulator's monitor.
  bigTablet: {
    viewport: { width: 1366, height: 1024 },
    deviceScaleFactor: 2,
    isMobile: true,
    hasTouch: true,
  },
};

// Opens a browser window on `url` and waits until the page's lamp for the program is no
// longer `wait` (or is `level`, when given). `stop` ends whatever served the page when
// the window is closed, or when opening fails. Returns { browser, page, close() }.
export async function openCduWindow({
  window,
  url,
  level = null,
  initScript = null,
  args = [],
  stop = async () => {},
}) {
  let browser;
  try {
    browser = await openBrowser({ ...window, args });
    if (initScript) await browser.context.addInitScript(initScript);
    await browser.page.goto(url);
    await browser.page.waitForFunction((want) => {
      const got = document.querySelector('#program-lamp')?.dataset.level;
      return want ? got === want : got !== 'wait';
    }, level);
  } catch (error) {
    await browser?.close();
    await stop();
    throw error;
  }
  return {
    browser,
    page: browser.page,
    async close() {
      await browser.close();
      await stop();
    },
  };
}

// Starts a fake program (or uses `fake`) and a browser window showing its CDU page at
// /cdu + `query`, once the first screen is drawn; `initScript` (a function) runs in the
// page before the page's own scripts. `host` opens it by that name instead of 127.0.0.1:
// the browser is told to find the name at 127.0.0.1 (its resolver rules), and not to try
// https first, so the page is a plain-http page at a name, as on a home network. Returns
// { fake, browser, page, close() }.
export async function openCdu({
  window = kWindows.phone,
  query = '',
  fake = null,
  initScript = null,
  host = null,
} = {}) {
  const ownFake = !fake;
  fake ??= await FakeCdu.start();
  const url = host ? fake.url.replace('127.0.0.1', host) : fake.url;
  const opened = await openCduWindow({
    window,
    url: `${url}/cdu${query}`,
    initScript,
    args: host
      ? [`--host-resolver-rules=MAP ${host} 127.0.0.1`, '--disable-features=HttpsUpgrades']
      : [],
    stop: async () => {
      if (ownFake) await fake.stop();
    },
  });
  return { fake, ...opened };
}

// Where a screenshot named `name` goes: $CORVANEL_SCREENSHOTS, else build/screenshots.
export function screenshotPath(name) {
  const root = fileURLToPath(new URL('../../../', import.meta.url));
  const dir = process.env.CORVANEL_SCREENSHOTS || path.join(root, 'build', 'screenshots');
  fs.mkdirSync(dir, { recursive: true });
  return path.join(dir, name);
}
