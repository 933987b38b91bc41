// The CDU page's settings: vibration on by default, the click sound off, both kept in the
// browser across reloads; the full-screen button; and the page loads its files cleanly.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { kWindows, openCdu, screenshotPath } from '../support/cdu_fixture.mjs';

// Runs in the page before its scripts: counts vibrations and generated sounds.
function spy() {
  window.spied = { vibrate: [], tones: 0 };
  navigator.vibrate = (pattern) => {
    window.spied.vibrate.push(pattern);
    return true;
  };
  const Real = window.AudioContext;
  window.AudioContext = class extends Real {
    createOscillator() {
      window.spied.tones += 1;
      return super.createOscillator();
    }
  };
}

const spied = (page) =>
  page.evaluate(() => ({ ...window.spied, vibrate: [...window.spied.vibrate] }));

async function setSetting(page, id, on) {
  await page.tap('#open-settings');
  await page.waitForSelector('#settings[open]');
  if ((await page.isChecked(`#${id}`)) !== on) await page.tap(`#${id}`);
  await page.tap('#settings button[value="done"]');
  await page.waitForFunction(() => !document.getElementById('settings').open);
}

describe('settings', { timeout: 60_000 }, () => {
  test('vibration is on and the click off at first; both changes are kept across a reload', async () => {
    const cdu = await openCdu({ window: kWindows.phone, initScript: spy });
    try {
      const { fake, page } = cdu;
      await page.tap('button[data-key="A"]');
      await fake.waitForKeyRequests(1);
      assert.deepEqual(
        await spied(page),
        { vibrate: [12], tones: 0 },
        'defaults: vibrate, no sound',
      );

      await setSetting(page, 'set-vibrate', false);
      await setSetting(page, 'set-click', true);
      const afterSettings = await spied(page);
      await page.tap('button[data-key="B"]');
      await fake.waitForKeyRequests(2);
      const afterTap = await spied(page);
      assert.deepEqual(afterTap.vibrate, afterSettings.vibrate, 'no vibration once turned off');
      assert.equal(afterTap.tones, afterSettings.tones + 1, 'one click per tap once turned on');

      await page.reload();
      await page.waitForFunction(
        () => document.getElementById('program-lamp').dataset.level === 'ok',
      );
      await page.tap('button[data-key="C"]');
      await fake.waitForKeyRequests(3);
      assert.deepEqual(await spied(page), { vibrate: [], tones: 1 }, 'the settings were kept');
      await page.tap('#open-settings');
      assert.deepEqual(
        [await page.isChecked('#set-vibrate'), await page.isChecked('#set-click')],
        [false, true],
      );
      await page.keyboard.press('A');
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.equal(fake.keyRequests.length, 3, 'keys typed into the open settings are not sent');
    } finally {
      await cdu.close();
    }
  });

  test('the full-screen button makes the page full screen and back', async () => {
    const cdu = await openCdu({ window: kWindows.phone });
    try {
      const { page } = cdu;
      await page.tap('#open-settings');
      await page.screenshot({ path: screenshotPath('cdu-phone-settings.png') });
      assert.equal(await page.textContent('#fullscreen'), 'Full screen');
      await page.tap('#fullscreen');
      await page.waitForFunction(() => document.fullscreenElement === document.documentElement);
      await page.tap('#open-settings');
      assert.equal(await page.textContent('#fullscreen'), 'Leave full screen');
      await page.tap('#fullscreen');
      await page.waitForFunction(() => document.fullscreenElement === null);
    } finally {
      await cdu.close();
    }
  });
});

describe('loading', { timeout: 30_000 }, () => {
  test('every file the page asks for is there, and the page logs no error', async () => {
    const { FakeCdu } = await import('../support/fake_cdu.mjs');
    const fake = await FakeCdu.start();
    const problems = [];
    const loaded = [];
    const cdu = await openCdu({ window: kWindows.phone, fake }).catch(async (error) => {
      await fake.stop();
      throw error;
    });
    try {
      const { page } = cdu;
      page.on('console', (m) => {
        if (m.type() === 'error' || m.type() === 'warning') problems.push(m.text());
      });
      page.on('pageerror', (e) => problems.push(String(e)));
      page.on('response', (r) => {
        loaded.push(new URL(r.url()).pathname);
        if (r.status() >= 400) problems.push(`${r.status()} ${r.url()}`);
      });
      page.on('requestfailed', (r) => {
        if (!r.url().includes('/cdu/events')) problems.push(`failed ${r.url()}`);
      });
      await page.reload();
      await page.waitForFunction(
        () => document.getElementById('program-lamp').dataset.level === 'ok',
      );
      // The manifest is fetched by the browser only when it needs it; fetch it as it would.
      const manifest = await page.evaluate(async () => {
        const href = document.querySelector('link[rel="manifest"]').href;
        const r = await fetch(href);
        return { type: r.headers.get('content-type'), body: await r.json() };
      });
      assert.equal(manifest.type, 'application/manifest+json');
      for (const icon of manifest.body.icons) {
        const type = await page.evaluate(
          async (src) => (await fetch(src)).headers.get('content-type'),
          icon.src,
        );
        assert.equal(type, 'image/png', icon.src);
      }
      for (const file of [
        '/cdu',
        '/cdu/cdu.css',
        '/cdu/cdu.mjs',
        '/cdu/keys.mjs',
        '/cdu/screen.mjs',
        '/cdu/taps.mjs',
        '/cdu/status.mjs',
        '/cdu/settings.mjs',
        '/cdu/icon-192.png',
      ]) {
        assert.ok(loaded.includes(file), `${file} was loaded (loaded: ${loaded.join(' ')})`);
      }
      assert.deepEqual(problems, []);
    } finally {
      await cdu.close();
      await fake.stop();
    }
  });
});
