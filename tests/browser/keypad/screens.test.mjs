// The keypad on a phone and on a desktop: the keypad fills the phone's width, taps
// work on the touch screen, and a screenshot of each is kept for people to look at.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { kDesktop, kPhone, openBrowser } from '../support/browser.mjs';
import { buttonFor, simEvent } from '../support/keys.mjs';
import { Program } from '../support/program.mjs';

function screenshotPath(name) {
  const dir = process.env.CORVANEL_SCREENSHOTS;
  if (!dir)
    throw new Error('CORVANEL_SCREENSHOTS is not set; run the tests through tests/browser/run');
  fs.mkdirSync(dir, { recursive: true });
  return path.join(dir, name);
}

// How the keypad sits on the screen, in the screen's CSS pixels.
function measure(page) {
  return page.evaluate(() => {
    const scale = window.visualViewport.scale;
    const tables = [...document.querySelectorAll('body > table')].map((t) =>
      t.getBoundingClientRect(),
    );
    const buttons = [...document.querySelectorAll('button')].map((b) => b.getBoundingClientRect());
    return {
      screenWidth: window.visualViewport.width * scale,
      layoutWidth: document.documentElement.clientWidth,
      scrollWidth: document.documentElement.scrollWidth,
      keypadLeft: Math.min(...tables.map((r) => r.left)) * scale,
      keypadRight: Math.max(...tables.map((r) => r.right)) * scale,
      smallestButton: Math.min(...buttons.map((r) => Math.min(r.width, r.height))) * scale,
    };
  });
}

describe('on a phone and on a desktop', { timeout: 120_000 }, () => {
  let program;

  before(async () => {
    program = await Program.start();
  });

  after(async () => {
    await program?.stop();
  });

  test("on a phone the keypad fills the screen's width and answers taps", async () => {
    const browser = await openBrowser(kPhone);
    try {
      const { page } = browser;
      await page.goto(program.url);
      await page.screenshot({ path: screenshotPath('keypad-phone.png') });

      const m = await measure(page);
      assert.equal(Math.round(m.screenWidth), kPhone.viewport.width);
      assert.equal(m.layoutWidth, 500, 'the layout width the page declares');
      assert.ok(m.scrollWidth <= m.layoutWidth, `the page scrolls sideways: ${JSON.stringify(m)}`);
      assert.ok(
        m.keypadLeft <= 0.02 * m.screenWidth && m.keypadRight >= 0.95 * m.screenWidth,
        `the keypad does not span the screen: ${JSON.stringify(m)}`,
      );
      // The smallest key side is 45 pixels: about 37 on this screen at a 500-pixel
      // layout, under 20 at a 980-pixel one.
      assert.ok(m.smallestButton >= 30, `keys are drawn too small: ${JSON.stringify(m)}`);

      const from = program.mark();
      await page.tap(buttonFor('1'));
      await page.tap(buttonFor('EXEC'));
      assert.equal(await page.inputValue('#cdu_input'), '');
      const transmits = await program.waitForTransmits(4, 5_000, from);
      assert.deepEqual(
        transmits.map((t) => [t.name, t.event, t.action]),
        [
          ['1', simEvent('1'), 'press'],
          ['1', simEvent('1'), 'release'],
          ['EXEC', simEvent('EXEC'), 'press'],
          ['EXEC', simEvent('EXEC'), 'release'],
        ],
      );
    } finally {
      await browser.close();
    }
  });

  test('on a desktop the keypad keeps its 500-pixel width at the left', async () => {
    const browser = await openBrowser(kDesktop);
    try {
      const { page } = browser;
      await page.goto(program.url);
      await page.screenshot({ path: screenshotPath('keypad-desktop.png'), fullPage: true });

      const m = await measure(page);
      assert.equal(Math.round(m.screenWidth), kDesktop.viewport.width);
      assert.equal(m.keypadLeft, 0, 'the body has no margin');
      assert.ok(m.keypadRight >= 500 && m.keypadRight < 520, `keypad width: ${JSON.stringify(m)}`);
    } finally {
      await browser.close();
    }
  });
});
