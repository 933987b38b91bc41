// The CDU page's layout on phones (portrait and landscape), a tablet and a desktop: the
// whole unit without scrolling, keys no smaller than 40 x 40 on a phone, the keys in the
// real unit's arrangement with the line select keys beside the data lines (rows 2, 4 ... 12,
// their label lines above), screen and keys side by side in landscape, a larger unit in the
// middle of a tablet or a desktop.
// Screenshots of each are kept for people to look at.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { kWindows, openCdu, screenshotPath } from '../support/cdu_fixture.mjs';
import { FakeCdu, line, screen } from '../support/fake_cdu.mjs';
import { measure, smallestKey } from '../support/cdu_measure.mjs';
import { kKeyNames } from '../../../page/cdu/keys.mjs';

// The real unit's key rows, top to bottom, each left to right.
const kKeyRows = [
  ['INIT_REF', 'RTE', 'CLB', 'CRZ', 'DES'],
  ['MENU', 'LEGS', 'DEP_ARR', 'HOLD', 'PROG', 'EXEC'],
  ['N1_LIMIT', 'FIX', 'A', 'B', 'C', 'D', 'E'],
  ['PREV_PAGE', 'NEXT_PAGE', 'F', 'G', 'H', 'I', 'J'],
  ['1', '2', '3', 'K', 'L', 'M', 'N', 'O'],
  ['4', '5', '6', 'P', 'Q', 'R', 'S', 'T'],
  ['7', '8', '9', 'U', 'V', 'W', 'X', 'Y'],
  ['.', '0', 'PLUS_MINUS', 'Z', 'SPACE', 'DEL', 'SLASH', 'CLR'],
];

// Keys that stand in one column, top to bottom.
const kKeyColumns = [
  ['INIT_REF', 'MENU'],
  ['RTE', 'LEGS'],
  ['CLB', 'DEP_ARR'],
  ['CRZ', 'HOLD'],
  ['DES', 'PROG'],
  ['N1_LIMIT', 'PREV_PAGE'],
  ['FIX', 'NEXT_PAGE'],
  ['1', '4', '7', '.'],
  ['2', '5', '8', '0'],
  ['3', '6', '9', 'PLUS_MINUS'],
  ['A', 'F', 'K', 'P', 'U', 'Z'],
  ['B', 'G', 'L', 'Q', 'V', 'SPACE'],
  ['C', 'H', 'M', 'R', 'W', 'DEL'],
  ['D', 'I', 'N', 'S', 'X', 'SLASH'],
  ['E', 'J', 'O', 'T', 'Y', 'CLR'],
];

// The screen a pilot would see on the RTE page, for the screenshots.
const kRouteScreen = screen({
  seq: 7,
  lines: {
    0: line('     ACT RTE 1     1/2', '0'),
    1: line(' ORIGIN           DEST', '0', { small: '1'.repeat(24) }),
    2: line('KLAX                KSFO', '1'),
    3: line(' CO ROUTE       FLT NO.', '0', { small: '1'.repeat(24) }),
    4: line('☐☐☐☐☐☐☐☐☐☐     ---------', '444444444400000444444444'),
    5: line(' RUNWAY', '0', { small: '1'.repeat(24) }),
    6: line('RW25R', '3'),
    7: line(' VIA                  TO', '0', { small: '1'.repeat(24) }),
    8: line('DIRECT             SEA →', '2'),
    10: line('------------------------'),
    11: line('<RTE 2          ACTIVATE', '0', { reverse: '000000000000000011111111' }),
    13: line('KSFO/250°', '5'),
  },
});

const within = (a, b, tolerance, what) =>
  assert.ok(Math.abs(a - b) <= tolerance, `${what}: ${a} vs ${b}`);

// Checks that hold in every window.
function checkCommon(m, name) {
  assert.deepEqual(
    Object.keys(m.keys).sort(),
    [...kKeyNames].sort(),
    `${name}: one button per key`,
  );
  assert.ok(
    m.scrollWidth <= m.width && m.scrollHeight <= m.height,
    `${name}: the page scrolls (${m.scrollWidth} x ${m.scrollHeight} in ${m.width} x ${m.height})`,
  );
  for (const [key, r] of Object.entries(m.keys)) {
    assert.ok(
      r.left >= 0 && r.top >= 0 && r.right <= m.width + 0.5 && r.bottom <= m.height + 0.5,
      `${name}: key ${key} is outside the window: ${JSON.stringify(r)}`,
    );
  }
  for (const side of ['top', 'bottom']) {
    assert.ok(
      m.strip[side] >= 0 && m.strip[side] <= m.height,
      `${name}: the status strip is in the window`,
    );
  }

  // Rows share a centre line and run left to right; each row lies below the one before.
  kKeyRows.forEach((row, i) => {
    const rects = row.map((key) => m.keys[key]);
    for (let k = 1; k < row.length; ++k) {
      within(rects[k].y, rects[0].y, 1, `${name}: ${row[k]} level with ${row[0]}`);
      assert.ok(rects[k].left >= rects[k - 1].right, `${name}: ${row[k]} right of ${row[k - 1]}`);
    }
    if (i > 0)
      assert.ok(
        rects[0].top >= m.keys[kKeyRows[i - 1][0]].bottom,
        `${name}: row of ${row[0]} below the one before`,
      );
  });
  for (const column of kKeyColumns) {
    for (let k = 1; k < column.length; ++k) {
      within(
        m.keys[column[k]].x,
        m.keys[column[0]].x,
        1,
        `${name}: ${column[k]} under ${column[0]}`,
      );
    }
  }
  // The number block sits under N1 LIMIT and FIX.
  within(m.keys['1'].left, m.keys.N1_LIMIT.left, 1, `${name}: left edge of the number block`);
  within(m.keys.PLUS_MINUS.right, m.keys.FIX.right, 1, `${name}: right edge of the number block`);

  // Line select key n beside its pair's data line, screen row 2n (the title is row 0), the
  // pair's small label line (row 2n - 1) above the key's middle: left and right of the
  // screen.
  for (let n = 1; n <= 6; ++n) {
    const row = m.rows[2 * n];
    for (const side of ['L', 'R']) {
      const k = m.keys[`${side}${n}`];
      within(k.y, row.y, 1, `${name}: ${side}${n} level with screen row ${2 * n}`);
      assert.ok(m.rows[2 * n - 1].y < k.y, `${name}: ${side}${n}'s label line above its middle`);
      if (side === 'L')
        assert.ok(
          k.right <= m.screen.left && m.screen.left - k.right < 0.05 * m.screen.width,
          `${name}: L${n} just left of the screen`,
        );
      else
        assert.ok(
          k.left >= m.screen.right && k.left - m.screen.right < 0.05 * m.screen.width,
          `${name}: R${n} just right of the screen`,
        );
    }
  }
}

describe('CDU layout', { timeout: 120_000 }, () => {
  let fake;

  before(async () => {
    fake = await FakeCdu.start();
    fake.setScreen(kRouteScreen);
  });

  after(async () => {
    await fake?.stop();
  });

  // Opens the page in `window`, waits for the route screen, measures, saves a screenshot.
  async function look(window, shot) {
    const cdu = await openCdu({ window, fake });
    try {
      await cdu.page.waitForFunction(() =>
        document.querySelector('#screen .row')?.textContent.includes('ACT RTE 1'),
      );
      const m = await measure(cdu.page);
      if (shot) await cdu.page.screenshot({ path: screenshotPath(shot) });
      return m;
    } finally {
      await cdu.close();
    }
  }

  test('a phone in portrait shows screen and keys without scrolling, no key under 40 x 40', async () => {
    for (const [name, window, shot] of [
      ['412 x 915', kWindows.phone, 'cdu-phone.png'],
      ['390 x 844', kWindows.smallPhone, null],
    ]) {
      const m = await look(window, shot);
      checkCommon(m, name);
      assert.ok(smallestKey(m) >= 40, `${name}: smallest key ${smallestKey(m)}`);
      assert.ok(m.unit.width >= 0.98 * m.width, `${name}: the unit spans the phone's width`);
      assert.ok(m.screen.bottom <= m.keys.INIT_REF.top, `${name}: the keys are below the screen`);
    }
  });

  test('a phone on its side shows screen and keys side by side', async () => {
    for (const [name, window, shot] of [
      ['915 x 412', kWindows.phoneLandscape, 'cdu-phone-landscape.png'],
      ['844 x 390', kWindows.smallPhoneLandscape, null],
    ]) {
      const m = await look(window, shot);
      checkCommon(m, name);
      const keysLeft = Math.min(...kKeyRows.flat().map((k) => m.keys[k].left));
      assert.ok(m.keys.R1.right < keysLeft, `${name}: the keys are right of the screen`);
      assert.ok(
        m.screen.top < m.keys.CLR.bottom && m.keys.INIT_REF.top < m.screen.bottom,
        `${name}: screen and keys share the height`,
      );
      assert.ok(smallestKey(m) >= 40, `${name}: smallest key ${smallestKey(m)}`);
    }
  });

  test('a tablet and a desktop get a larger unit in the middle', async () => {
    for (const [name, window, shot] of [
      ['tablet', kWindows.tablet, 'cdu-tablet.png'],
      ['desktop', kWindows.desktop, 'cdu-desktop.png'],
    ]) {
      const m = await look(window, shot);
      checkCommon(m, name);
      within(m.unit.left, m.width - m.unit.right, 1, `${name}: centred across`);
      within(m.unit.top, m.height - m.unit.bottom, 1, `${name}: centred up and down`);
      assert.ok(smallestKey(m) >= 55, `${name}: smallest key ${smallestKey(m)}`);
      assert.ok(m.unit.height >= 0.75 * m.height, `${name}: the unit fills the window's height`);
    }
  });

  test('a screenshot of the strip when the CDU screen broadcast is off', async () => {
    fake.setScreen(screen({ seq: 8, link: 'no-screen', powered: false }));
    const cdu = await openCdu({ window: kWindows.phone, fake });
    try {
      await cdu.page.waitForFunction(
        () => document.getElementById('sim-text').textContent === 'No CDU screen',
      );
      await cdu.page.evaluate(() => {
        document.getElementById('failure').textContent = 'Not sent: EXEC — Simulator not connected';
      });
      await cdu.page.screenshot({ path: screenshotPath('cdu-phone-no-screen.png') });
      const m = await measure(cdu.page);
      checkCommon(m, 'no screen');
    } finally {
      await cdu.close();
      fake.setScreen(kRouteScreen);
    }
  });
});
