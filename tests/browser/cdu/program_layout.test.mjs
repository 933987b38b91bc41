// The CDU page against the real program on phones, a tablet and a desktop: on a phone
// the whole unit without scrolling and no key under 40 x 40 CSS pixels; screenshots of
// the stand-in's screen with typed text for people to look at.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { kWindows, screenshotPath } from '../support/cdu_fixture.mjs';
import { measure, smallestKey } from '../support/cdu_measure.mjs';
import { Program } from '../support/program.mjs';
import {
  centred,
  key,
  kScratchpadRow,
  kStripAllWell,
  openProgramCdu,
  strip,
  waitForRow,
} from '../support/program_cdu.mjs';

const kTyped = ['RTE', 'K', 'S', 'E', 'A', 'SLASH', 'K', 'L', 'A', 'X'];

describe('the CDU page against the program', { timeout: 150_000 }, () => {
  let program;

  // The text is typed once, on a phone; every window after shows the same screen.
  before(async () => {
    program = await Program.start();
    const cdu = await openProgramCdu({ window: kWindows.phone, program });
    try {
      for (const name of kTyped) await cdu.page.tap(key(name));
      await waitForRow(cdu.page, kScratchpadRow, 'KSEA/KLAX');
    } finally {
      await cdu.close();
    }
  });

  after(async () => {
    await program?.stop();
  });

  // Opens the page in `window` and waits for the stand-in's screen with the typed text.
  async function open(window) {
    const cdu = await openProgramCdu({ window, program });
    await waitForRow(cdu.page, 0, centred('RTE'));
    await waitForRow(cdu.page, kScratchpadRow, 'KSEA/KLAX');
    return cdu;
  }

  test('a phone shows the unit without scrolling and no key under 40 x 40', async () => {
    for (const [name, window] of [
      ['412 x 915', kWindows.phone],
      ['390 x 844', kWindows.smallPhone],
    ]) {
      const cdu = await open(window);
      try {
        const m = await measure(cdu.page);
        assert.ok(
          m.scrollWidth <= m.width && m.scrollHeight <= m.height,
          `${name}: the page scrolls (${m.scrollWidth} x ${m.scrollHeight} in ${m.width} x ${m.height})`,
        );
        for (const [k, r] of Object.entries(m.keys)) {
          assert.ok(
            r.left >= 0 && r.top >= 0 && r.right <= m.width + 0.5 && r.bottom <= m.height + 0.5,
            `${name}: key ${k} is outside the window: ${JSON.stringify(r)}`,
          );
        }
        assert.ok(smallestKey(m) >= 40, `${name}: smallest key ${smallestKey(m)}`);
        const fits = await cdu.page.evaluate(() =>
          [...document.querySelectorAll('#screen .row, .strip p, .strip .part')]
            .filter((el) => el.scrollWidth > el.clientWidth + 1)
            .map((el) => el.className || el.textContent),
        );
        assert.deepEqual(fits, [], `${name}: screen rows and strip lines that do not fit`);
        assert.deepEqual(await strip(cdu.page), kStripAllWell, name);
      } finally {
        await cdu.close();
      }
    }
  });

  test('screenshots on a phone, a phone on its side, a tablet and a desktop', async () => {
    const shots = [
      ['cdu-program-phone.png', kWindows.phone],
      ['cdu-program-phone-landscape.png', kWindows.phoneLandscape],
      ['cdu-program-tablet.png', kWindows.tablet],
      ['cdu-program-desktop.png', kWindows.desktop],
    ];
    for (const [file, window] of shots) {
      const cdu = await open(window);
      try {
        await cdu.page.screenshot({ path: screenshotPath(file) });
      } finally {
        await cdu.close();
      }
    }
  });
});
