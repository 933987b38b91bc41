// The phone in the cockpit against the real program and its stand-in CDUs: CLR held clears
// the whole scratchpad, each CLR pressed once; a tap on a screen line presses the line
// select key beside it; both CDUs on a large tablet; the keys' and legends' sizes on phones
// with the browser's bars (figures printed), and text that follows the browser's text size
// and zoom; screenshots of the phone, the tablet with both CDUs, the screen alone and night.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { kWindows, screenshotPath } from '../support/cdu_fixture.mjs';
import { measure, screenRowPoint } from '../support/cdu_measure.mjs';
import { keyNumber, simEvent } from '../support/keys.mjs';
import { Program } from '../support/program.mjs';
import {
  centred,
  key,
  kScratchpadRow,
  openProgramCdu,
  presses,
  waitForPresses,
  waitForRow,
} from '../support/program_cdu.mjs';

const kTyped = ['K', 'S', 'E', 'A', 'SLASH', 'K', 'L', 'A', 'X'];

// Holds a finger on (x, y) for `ms`, as a touch screen reports it.
async function touchHold(page, { x, y }, ms) {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y }] });
    await sleep(ms);
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  } finally {
    await cdp.detach();
  }
}

async function typeScratchpad(cdu) {
  for (const name of kTyped) await cdu.page.tap(key(name));
  await waitForRow(cdu.page, kScratchpadRow, 'KSEA/KLAX');
}

const names = (list) => list.map((p) => p.name);

describe('CLR held', { timeout: 90_000 }, () => {
  let program;
  let cdu;

  before(async () => {
    program = await Program.start();
    cdu = await openProgramCdu({ window: kWindows.phone, program });
  });

  after(async () => {
    await cdu?.close();
    await program?.stop();
  });

  test("a 1.6 s touch hold on CLR empties the stand-in's scratchpad, each CLR pressed once", async () => {
    await typeScratchpad(cdu);
    const from = program.mark();
    const clr = await cdu.page.locator(key('CLR')).boundingBox();
    await touchHold(cdu.page, { x: clr.x + clr.width / 2, y: clr.y + clr.height / 2 }, 1600);
    await waitForRow(cdu.page, kScratchpadRow, '');
    const got = await waitForPresses(program, kTyped.length, from);
    assert.deepEqual(names(got), Array(kTyped.length).fill('CLR'), 'a CLR for each character');
    await sleep(1000);
    assert.equal(presses(program, from).length, kTyped.length, 'no CLR on an empty scratchpad');
  });

  test('a short tap on CLR still takes one character; Backspace held 1.2 s clears it all', async () => {
    await typeScratchpad(cdu);
    await cdu.page.tap(key('CLR'));
    await waitForRow(cdu.page, kScratchpadRow, 'KSEA/KLA');
    await sleep(1200);
    await waitForRow(cdu.page, kScratchpadRow, 'KSEA/KLA');
    const from = program.mark();
    await cdu.page.keyboard.down('Backspace');
    await sleep(1200);
    await cdu.page.keyboard.up('Backspace');
    await waitForRow(cdu.page, kScratchpadRow, '');
    await sleep(500);
    assert.deepEqual(names(presses(program, from)), Array(8).fill('CLR'));
  });
});

describe('the screen as keys', { timeout: 60_000 }, () => {
  test('a tap beside line 1L presses 1L; on the right half of line 6, 6R', async () => {
    const cdu = await openProgramCdu({ window: kWindows.phone });
    try {
      const { program, page } = cdu;
      const from = program.mark();
      for (const [row, half] of [
        [2, 'L'],
        [12, 'R'],
      ]) {
        const p = await screenRowPoint(page, row, half);
        await page.touchscreen.tap(p.x, p.y);
      }
      const got = await waitForPresses(program, 2, from);
      assert.deepEqual(names(got), ['L1', 'R6']);
      await waitForRow(page, 0, centred('R6'));
    } finally {
      await cdu.close();
    }
  });
});

describe('both CDUs', { timeout: 60_000 }, () => {
  test('?side=both shows both screens with two sets of keys on a 1366 x 1024 tablet', async () => {
    const cdu = await openProgramCdu({ window: kWindows.bigTablet, query: '?side=both' });
    try {
      const { program, page } = cdu;
      await page.waitForFunction(
        () =>
          [...document.querySelectorAll('.cdu')]
            .map((u) => u.querySelector('.row').textContent.trim())
            .join('|') === 'STAND-IN CDU L|STAND-IN CDU R',
      );
      const from = program.mark();
      await page.tap(`.frame:nth-child(1) ${key('MENU')}`);
      await page.tap(`.frame:nth-child(2) ${key('LEGS')}`);
      const got = await waitForPresses(program, 2, from);
      assert.deepEqual(
        got.map((p) => [p.name, p.event]),
        [
          ['MENU', simEvent('MENU')],
          ['LEGS', 70237 + keyNumber('LEGS')],
        ],
        "MENU on the captain's CDU, LEGS on the first officer's",
      );
      const shown = await page.evaluate(() =>
        [...document.querySelectorAll('.cdu')].map((u) => {
          const r = u.getBoundingClientRect();
          const keys = [...u.querySelectorAll('button[data-key]')].map((b) =>
            b.getBoundingClientRect(),
          );
          return {
            left: r.left,
            right: r.right,
            bottom: r.bottom,
            keys: keys.length,
            smallest: Math.min(...keys.map((k) => Math.min(k.width, k.height))),
          };
        }),
      );
      assert.equal(shown.length, 2);
      assert.ok(shown[0].right <= shown[1].left, 'side by side');
      for (const unit of shown) {
        assert.equal(unit.keys, 69);
        assert.ok(unit.bottom <= 1024, 'whole in the window');
        assert.ok(unit.smallest >= 44, `keys at least 44 px (${unit.smallest.toFixed(1)})`);
      }
      await waitForRow(page, 0, centred('MENU'));
      await page.screenshot({ path: screenshotPath('cdu-program-tablet-both.png') });
    } finally {
      await cdu.close();
    }
  });
});

// The sizes that matter on a phone, in CSS pixels: the shortest key of the keypad, the
// shortest line select key, the smallest legend on a key or a light, the strip's text and
// the screen's.
function sizes(page) {
  return page.evaluate(() => {
    const height = (sel) =>
      Math.min(...[...document.querySelectorAll(sel)].map((b) => b.getBoundingClientRect().height));
    const font = (sel) =>
      Math.min(
        ...[...document.querySelectorAll(sel)].map((e) => parseFloat(getComputedStyle(e).fontSize)),
      );
    return {
      key: height('button[data-key]:not(.lsk)'),
      lineKey: height('button.lsk'),
      keyLegend: font('button[data-key]:not(.lsk)'),
      lightLegend: font('.annunciator'),
      strip: font('.strip'),
      screen: font('#screen'),
    };
  });
}

describe('sizes on phones with the browser bars', { timeout: 90_000 }, () => {
  let program;

  before(async () => {
    program = await Program.start();
  });

  after(async () => {
    await program?.stop();
  });

  test('keys at least 44 px and legends at least 11 px on a 390 x 844 phone; figures for both', async () => {
    for (const [name, window] of [
      ['390 x 844 (390 x 664 with the bars)', kWindows.phoneWithBars],
      ['360 x 740 (360 x 612 with the bars)', kWindows.smallPhoneWithBars],
    ]) {
      const cdu = await openProgramCdu({ window, program });
      try {
        const s = await sizes(cdu.page);
        const m = await measure(cdu.page);
        console.log(
          `# ${name}: ${JSON.stringify(s, (k, v) => (typeof v === 'number' ? +v.toFixed(1) : v))}`,
        );
        assert.ok(m.scrollWidth <= m.width && m.scrollHeight <= m.height, `${name}: no scrolling`);
        assert.ok(s.keyLegend >= 11 && s.lightLegend >= 11 && s.strip >= 11, `${name}: legends`);
        assert.ok(s.screen >= 10, `${name}: the screen's text`);
        if (window === kWindows.phoneWithBars) {
          assert.ok(s.key >= 44, `${name}: keys ${s.key}`);
          await typeScratchpad(cdu);
          await cdu.page.screenshot({ path: screenshotPath('cdu-program-phone-bars.png') });
        } else {
          assert.ok(s.key >= 40, `${name}: keys ${s.key}`);
        }
      } finally {
        await cdu.close();
      }
    }
  });

  test("text follows the browser's text size and its zoom", async () => {
    const cdu = await openProgramCdu({ window: kWindows.phoneWithBars, program });
    try {
      const { page } = cdu;
      const usual = await sizes(page);
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Page.setFontSizes', { fontSizes: { standard: 20 } });
      await page.waitForFunction(
        () => parseFloat(getComputedStyle(document.documentElement).fontSize) === 20,
      );
      const larger = await sizes(page);
      assert.ok(larger.keyLegend >= 13.7 && larger.lightLegend >= 13.7, JSON.stringify(larger));
      assert.ok(larger.keyLegend > usual.keyLegend, 'the legends grew with the text size');
      const m = await measure(page);
      assert.ok(m.scrollHeight <= m.height, 'and the unit still fits');
      await cdp.send('Page.setFontSizes', { fontSizes: { standard: 16 } });
      await cdp.detach();
    } finally {
      await cdu.close();
    }
    // A 1280 x 800 desktop window at 200 % zoom: half the CSS pixels, two device pixels each.
    const deviceLegend = async (window) => {
      const opened = await openProgramCdu({ window, program });
      try {
        return (await sizes(opened.page)).keyLegend * window.deviceScaleFactor;
      } finally {
        await opened.close();
      }
    };
    const at100 = await deviceLegend(kWindows.desktop);
    const at200 = await deviceLegend({
      viewport: { width: 640, height: 400 },
      deviceScaleFactor: 2,
    });
    console.log(`# legends in device pixels: ${at100} at 100 %, ${at200} at 200 % zoom`);
    assert.ok(at200 > at100 * 1.2, `zoom makes the legends larger: ${at100} to ${at200}`);
  });
});

describe('screenshots of the stand-in', { timeout: 90_000 }, () => {
  test('the screen alone on a phone, and the night look', async () => {
    const program = await Program.start();
    try {
      const typing = await openProgramCdu({ window: kWindows.phoneWithBars, program });
      try {
        await typing.page.tap(key('RTE'));
        await typeScratchpad(typing);
      } finally {
        await typing.close();
      }
      const alone = await openProgramCdu({
        window: kWindows.phoneWithBars,
        program,
        query: '?view=screen',
      });
      try {
        await waitForRow(alone.page, 0, centred('RTE'));
        await waitForRow(alone.page, kScratchpadRow, 'KSEA/KLAX');
        await alone.page.screenshot({ path: screenshotPath('cdu-program-screen-only.png') });
      } finally {
        await alone.close();
      }
      const night = await openProgramCdu({
        window: kWindows.phone,
        program,
        query: '?view=unit',
      });
      try {
        await night.page.evaluate(() => {
          localStorage.setItem('corvanel.cdu.night', '1');
          localStorage.setItem('corvanel.cdu.brightness', '3');
        });
        await night.page.reload();
        await waitForRow(night.page, kScratchpadRow, 'KSEA/KLAX');
        await night.page.tap(key('L1')); // the stand-in lights EXEC
        await night.page.waitForFunction(
          () => document.querySelector('[data-light="exec"]').dataset.lit === 'true',
        );
        await night.page.screenshot({ path: screenshotPath('cdu-program-night.png') });
      } finally {
        await night.close();
      }
    } finally {
      await program.stop();
    }
  });
});
