// The CDU screen on the page: each cell's character, colour, size and video where the
// screen JSON puts it; nothing when unpowered; the status strip for each link state;
// and the stream: its loss is shown, and the newest screen comes back with it.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { kWindows, openCdu } from '../support/cdu_fixture.mjs';
import { line, screen } from '../support/fake_cdu.mjs';

// Every drawn cell of the screen: { row, col, ch, colour: [r, g, b], background: [r, g, b, a],
// fontSize, x, y } with x, y its centre relative to the screen's content box, and the
// box's cell width and line height.
function readCells(page) {
  return page.evaluate(() => {
    const el = document.getElementById('screen');
    const box = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    const left = box.left + parseFloat(style.paddingLeft);
    const top = box.top + parseFloat(style.paddingTop);
    const width = box.width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const rgb = (text) => (text.match(/[\d.]+/g) ?? []).map(Number);
    const cells = [];
    [...el.querySelectorAll('.row')].forEach((row, r) => {
      let col = 0;
      for (const run of row.children) {
        const runStyle = getComputedStyle(run);
        for (const cell of run.children) {
          const rect = cell.getBoundingClientRect();
          cells.push({
            row: r,
            col,
            ch: cell.textContent,
            colour: rgb(runStyle.color),
            background: rgb(runStyle.backgroundColor),
            fontSize: parseFloat(runStyle.fontSize),
            x: rect.left + rect.width / 2 - left,
            y: rect.top + rect.height / 2 - top,
          });
          col += 1;
        }
      }
    });
    // The screen's lines are its rows' height; below the 14 it keeps room for the lights.
    const lineHeight = el.querySelector('.row').getBoundingClientRect().height;
    return { cells, cellWidth: width / 24, lineHeight };
  });
}

// Whether [r, g, b] reads as colour `name` on a CDU screen.
const kLooks = {
  white: ([r, g, b]) => r > 200 && g > 200 && b > 200,
  cyan: ([r, g, b]) => r < 120 && g > 180 && b > 180,
  green: ([r, g, b]) => g > 180 && r < 120 && b < 150,
  magenta: ([r, g, b]) => r > 180 && b > 180 && g < 130,
  amber: ([r, g, b]) => r > 200 && g > 120 && g < 210 && b < 90,
  red: ([r, g, b]) => r > 200 && g < 100 && b < 100,
  black: ([r, g, b]) => r < 30 && g < 30 && b < 30,
};

function looks(name, rgb) {
  return kLooks[name](rgb);
}

// Waits until row `row` of the page's screen reads `text` (24 characters).
async function waitForText(page, row, text) {
  await page.waitForFunction(
    ([row, text]) => document.querySelectorAll('#screen .row')[row]?.textContent === text,
    [row, text],
  );
}

describe('the screen', { timeout: 60_000 }, () => {
  let cdu;

  before(async () => {
    cdu = await openCdu({ window: kWindows.phone });
  });

  after(async () => {
    await cdu?.close();
  });

  test("shows each cell's character, colour, size and video where the JSON puts it", async () => {
    const { fake, page } = cdu;
    const lines = {
      0: line('    ACT RTE 1      1/2  ', '000022222222000000000000', {
        small: '000000000000000000011100',
      }),
      1: line(' ORIGIN           DEST  ', '0', { small: '1'.repeat(24) }),
      2: line('KLAX                KSFO', '111100000000000000003333'),
      4: line('☐☐☐☐              °C  ←→', '444400000000000000005555'),
      11: line('<INDEX' + ' '.repeat(10) + 'ACTIVATE', '0', {
        reverse: '000000000000000011111111',
      }),
      13: line('SCRATCH PAD         ↑↓  ', '2'),
    };
    fake.setScreen(screen({ seq: 2, lines }));
    await waitForText(page, 13, 'SCRATCH PAD         ↑↓  ');
    const { cells, cellWidth, lineHeight } = await readCells(page);
    assert.equal(cells.length, 14 * 24, 'every cell drawn');

    const at = (row, col) => cells.find((c) => c.row === row && c.col === col);
    const large = at(2, 0).fontSize;
    const probes = [
      // row, col, character, colour, small, reverse
      [0, 4, 'A', 'green', false, false],
      [0, 11, ' ', 'green', false, false],
      [0, 12, '1', 'white', false, false],
      [0, 19, '1', 'white', true, false],
      [0, 21, '2', 'white', true, false],
      [0, 22, ' ', 'white', false, false],
      [1, 1, 'O', 'white', true, false],
      [2, 0, 'K', 'cyan', false, false],
      [2, 3, 'X', 'cyan', false, false],
      [2, 4, ' ', 'white', false, false],
      [2, 20, 'K', 'magenta', false, false],
      [2, 23, 'O', 'magenta', false, false],
      [4, 0, '☐', 'amber', false, false],
      [4, 18, '°', 'white', false, false],
      [4, 20, ' ', 'red', false, false],
      [4, 22, '←', 'red', false, false],
      [4, 23, '→', 'red', false, false],
      [11, 0, '<', 'white', false, false],
      [11, 16, 'A', 'white', false, true],
      [11, 23, 'E', 'white', false, true],
      [13, 0, 'S', 'green', false, false],
      [13, 20, '↑', 'green', false, false],
    ];
    for (const [row, col, ch, colour, small, reverse] of probes) {
      const cell = at(row, col);
      const where = `cell ${row},${col}: ${JSON.stringify(cell)}`;
      assert.equal(cell.ch, ch, where);
      assert.ok(Math.abs(cell.x - (col + 0.5) * cellWidth) < 1, `${where} sits in column ${col}`);
      assert.ok(
        Math.abs(cell.y - (row + 0.5) * lineHeight) < lineHeight / 2,
        `${where} sits in row ${row}`,
      );
      if (reverse) {
        assert.ok(
          looks(colour, cell.background) && cell.background[3] !== 0,
          `${where}: ${colour} background`,
        );
        assert.ok(looks('black', cell.colour), `${where}: black characters`);
      } else {
        assert.ok(looks(colour, cell.colour), `${where}: ${colour}`);
        assert.ok(
          cell.background.length === 4 && cell.background[3] === 0,
          `${where}: no background`,
        );
      }
      if (small) assert.ok(cell.fontSize < 0.9 * large, `${where}: small font`);
      else assert.equal(cell.fontSize, large, `${where}: large font`);
    }
  });

  test('an unpowered screen shows nothing', async () => {
    const { fake, page } = cdu;
    fake.setScreen(
      screen({
        seq: 3,
        powered: false,
        lines: { 0: line('STILL HERE', '2'), 13: line('AND HERE', '1') },
      }),
    );
    await page.waitForFunction(
      () => document.getElementById('hint').textContent === 'The CDU has no power',
    );
    const { cells } = await readCells(page);
    assert.deepEqual(
      cells.filter((c) => c.ch !== ' ').map((c) => `${c.row},${c.col}`),
      [],
    );
    assert.equal(await page.textContent('#sim-text'), 'Simulator connected');
  });

  test('the strip says how the simulator link is, and what to do about it', async () => {
    const { fake, page } = cdu;
    const cases = [
      [
        'not-running',
        'Simulator not running',
        'Start the flight simulator on the PC that runs Corvanel',
      ],
      [
        'no-library',
        'No simulator library',
        "Corvanel could not load the simulator's client library",
      ],
      ['no-screen', 'No CDU screen', "Turn on the CDU broadcast in the 737's options file"],
      ['connected', 'Simulator connected', ''],
    ];
    let seq = 10;
    for (const [link, text, hint] of cases) {
      fake.setScreen(
        screen({
          seq: ++seq,
          link,
          powered: link === 'connected',
          lines: { 0: line(`SEQ ${seq}`) },
        }),
      );
      await page.waitForFunction(
        (text) => document.getElementById('sim-text').textContent === text,
        text,
      );
      const strip = await page.evaluate(() => ({
        hint: document.getElementById('hint').textContent,
        lamp: document.getElementById('sim-lamp').dataset.level,
        program: document.getElementById('program-text').textContent,
        hintFits: (() => {
          const h = document.getElementById('hint');
          return h.scrollWidth <= h.clientWidth;
        })(),
      }));
      assert.deepEqual(
        strip,
        { hint, lamp: link === 'connected' ? 'ok' : 'warn', program: 'Corvanel', hintFits: true },
        link,
      );
    }
  });
});

describe('the stream', { timeout: 90_000 }, () => {
  test('breaking shows the loss; when it comes back the newest screen shows', async () => {
    const cdu = await openCdu({ window: kWindows.phone });
    try {
      const { fake, page } = cdu;
      fake.setScreen(screen({ seq: 5, lines: { 0: line('BEFORE', '2') } }));
      await waitForText(page, 0, 'BEFORE'.padEnd(24));

      const reasons = [
        ['the program stops (connection dropped)', 'drop'],
        ['the program answers without a stream', 'status'],
      ];
      let seq = 5;
      for (const [reason, refuse] of reasons) {
        fake.refuseStreams = refuse;
        fake.breakStreams();
        await page.waitForFunction(
          () => document.getElementById('program-lamp').dataset.level === 'bad',
        );
        const lost = await page.evaluate(() => ({
          program: document.getElementById('program-text').textContent,
          hint: document.getElementById('hint').textContent,
          stale: document.getElementById('screen').classList.contains('stale'),
          simulator: document.getElementById('sim-text').textContent,
        }));
        assert.deepEqual(
          lost,
          {
            program: 'Corvanel not reachable',
            hint: 'Reconnecting by itself: is Corvanel still running?',
            stale: true,
            simulator: '',
          },
          reason,
        );

        const asked = fake.streamRequests.L;
        await new Promise((resolve) => setTimeout(resolve, 4_000));
        assert.ok(
          fake.streamRequests.L > asked,
          `${reason}: the page keeps trying (${fake.streamRequests.L - asked} more)`,
        );

        const text = `AFTER ${++seq}`;
        fake.setScreen(screen({ seq, lines: { 0: line(text, '1') } }));
        fake.refuseStreams = null;
        await waitForText(page, 0, text.padEnd(24));
        const back = await page.evaluate(() => ({
          program: document.getElementById('program-lamp').dataset.level,
          stale: document.getElementById('screen').classList.contains('stale'),
        }));
        assert.deepEqual(back, { program: 'ok', stale: false }, reason);
      }

      // And new screens keep coming on the stream that came back.
      fake.setScreen(screen({ seq: 99, lines: { 0: line('LIVE AGAIN', '3') } }));
      await waitForText(page, 0, 'LIVE AGAIN'.padEnd(24));
    } finally {
      await cdu.close();
    }
  });
});
