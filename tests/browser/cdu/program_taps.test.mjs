// The CDU page against the real program and its stand-in CDU pair: taps and keyboard
// keys press the stand-in's keys (its printed transmits) and its screen comes back on
// the page; ?side=R works the right CDU; 40 taps in one go arrive in order, each once;
// a tap whose answer is lost on the way back is pressed once; without a simulator a
// tap is marked as not sent.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { kWindows } from '../support/cdu_fixture.mjs';
import { LoopbackProxy } from '../support/proxy.mjs';
import { keyNumber, simEvent } from '../support/keys.mjs';
import { Program } from '../support/program.mjs';
import {
  centred,
  key,
  kScratchpadRow,
  kStripAllWell,
  openProgramCdu,
  presses,
  screenText,
  strip,
  waitForPresses,
  waitForRow,
} from '../support/program_cdu.mjs';

// The right CDU's events follow the left's: 70237 + key number.
const rightEvent = (name) => 70237 + keyNumber(name);

// What the stand-in does with a key: letters, digits, '.', '/' (SLASH), ' ' (SPACE) and
// '-' (PLUS_MINUS) go onto the scratchpad (at most 24), CLR takes the last one off, DEL
// shows DELETE, any other key's name becomes the title.
function standIn({ title, scratchpad }, name) {
  const ch = name.length === 1 ? name : { SLASH: '/', SPACE: ' ', PLUS_MINUS: '-' }[name];
  if (ch) return { title, scratchpad: scratchpad.length < 24 ? scratchpad + ch : scratchpad };
  if (name === 'CLR') return { title, scratchpad: scratchpad.slice(0, -1) };
  if (name === 'DEL') return { title, scratchpad: 'DELETE' };
  return { title: name.replaceAll('_', ' '), scratchpad };
}

async function shown(page) {
  const rows = await screenText(page);
  return { title: rows[0].trim(), scratchpad: rows[kScratchpadRow].trimEnd() };
}

// Taps every key of `names` in one go, inside the page, faster than any finger.
function tapBurst(page, names) {
  return page.evaluate((names) => {
    for (const name of names) {
      const button = document.querySelector(`button[data-key="${name}"]`);
      const init = {
        bubbles: true,
        cancelable: true,
        pointerId: 7,
        pointerType: 'touch',
        isPrimary: true,
        button: 0,
      };
      button.dispatchEvent(new PointerEvent('pointerdown', init));
      button.dispatchEvent(new PointerEvent('pointerup', init));
    }
  }, names);
}

describe('the stand-in CDU on a phone', { timeout: 120_000 }, () => {
  let cdu;

  before(async () => {
    cdu = await openProgramCdu({ window: kWindows.phone });
  });

  after(async () => {
    await cdu?.close();
  });

  test('typing FL350 shows it in the scratchpad; CLR takes the last character off; DEL shows DELETE', async () => {
    const { program, page } = cdu;
    await waitForRow(page, 0, centred('STAND-IN CDU L'));
    await waitForRow(page, kScratchpadRow, '');
    const steps = [
      { taps: ['F', 'L', '3', '5', '0'], scratchpad: 'FL350' },
      { taps: ['CLR'], scratchpad: 'FL35' },
      { taps: ['DEL'], scratchpad: 'DELETE' },
    ];
    for (const { taps, scratchpad } of steps) {
      const from = program.mark();
      for (const name of taps) await page.tap(key(name));
      await waitForRow(page, kScratchpadRow, scratchpad);
      const got = await waitForPresses(program, taps.length, from);
      assert.deepEqual(
        got,
        taps.map((name) => ({ name, event: simEvent(name) })),
        `${taps.join(' ')}: the stand-in's presses`,
      );
      assert.equal(
        (await screenText(page))[0],
        centred('STAND-IN CDU L'),
        `${taps.join(' ')}: the title stays`,
      );
    }
    assert.equal((await strip(page)).failure, '');
  });

  test("a page key shows its page's title; the scratchpad stays", async () => {
    const { program, page } = cdu;
    const { scratchpad } = await shown(page);
    for (const [name, title] of [
      ['INIT_REF', 'INIT REF'],
      ['N1_LIMIT', 'N1 LIMIT'],
      ['LEGS', 'LEGS'],
    ]) {
      const from = program.mark();
      await page.tap(key(name));
      await waitForRow(page, 0, centred(title));
      assert.deepEqual(
        await waitForPresses(program, 1, from),
        [{ name, event: simEvent(name) }],
        name,
      );
      assert.equal((await shown(page)).scratchpad, scratchpad, `${name}: the scratchpad stays`);
    }
  });

  test('40 taps in one go arrive in tap order, each pressed once', async () => {
    const { program, page } = cdu;
    const names = [
      'DEL',
      'CLR',
      'CLR',
      'CLR',
      'CLR',
      'CLR',
      'CLR',
      'K',
      'S',
      'E',
      'A',
      'SLASH',
      'K',
      'L',
      'A',
      'X',
      'RTE',
      '1',
      '2',
      'CLR',
      '9',
      '.',
      '0',
      'SPACE',
      'PLUS_MINUS',
      'L1',
      'Z',
      'Z',
      'Y',
      'CLR',
      'F',
      'L',
      '3',
      '5',
      '0',
      'EXEC',
      'A',
      'B',
      'C',
      'D',
    ];
    assert.equal(names.length, 40);
    const expected = names.reduce(standIn, await shown(page));
    const from = program.mark();
    await tapBurst(page, names);
    const got = await waitForPresses(program, names.length, from, 20_000);
    assert.deepEqual(
      got.map((p) => p.name),
      names,
      'in tap order',
    );
    await waitForRow(page, kScratchpadRow, expected.scratchpad);
    await waitForRow(page, 0, centred(expected.title));
    await sleep(500); // room for a press that came twice
    const transmits = program.transmits(from);
    assert.equal(transmits.filter((t) => t.action === 'press').length, 40, 'each pressed once');
    assert.equal(transmits.filter((t) => t.action === 'release').length, 40, 'each released once');
    assert.deepEqual(await strip(page), kStripAllWell);
  });
});

describe('the right CDU', { timeout: 60_000 }, () => {
  test("?side=R shows the right screen and presses the right CDU's keys; the left is untouched", async () => {
    const cdu = await openProgramCdu({ window: kWindows.phone, query: '?side=R' });
    try {
      const { program, page } = cdu;
      await waitForRow(page, 0, centred('STAND-IN CDU R'));
      const left = await (await fetch(`${program.url}cdu/screen?side=L`)).json();
      const taps = ['A', '1', 'SLASH', 'HOLD'];
      const from = program.mark();
      for (const name of taps) await page.tap(key(name));
      await waitForRow(page, kScratchpadRow, 'A1/');
      await waitForRow(page, 0, centred('HOLD'));
      assert.deepEqual(
        await waitForPresses(program, taps.length, from),
        taps.map((name) => ({ name, event: rightEvent(name) })),
      );
      const leftAfter = await (await fetch(`${program.url}cdu/screen?side=L`)).json();
      assert.deepEqual(leftAfter.lines, left.lines, "the left CDU's screen did not change");
      assert.equal(leftAfter.lines[0].text, centred('STAND-IN CDU L'));
    } finally {
      await cdu.close();
    }
  });
});

describe('the keyboard', { timeout: 60_000 }, () => {
  test('letters, digits, Backspace (CLR), Delete (DEL), F1 (L1), Enter (EXEC), Shift+F2 (RTE) ... reach the stand-in', async () => {
    const cdu = await openProgramCdu({ window: kWindows.desktop });
    try {
      const { program, page } = cdu;
      const cases = [
        ['k', 'K'],
        ['S', 'S'],
        ['e', 'E'],
        ['a', 'A'],
        ['/', 'SLASH'],
        ['3', '3'],
        ['.', '.'],
        ['5', '5'],
        ['Backspace', 'CLR'],
        ['Space', 'SPACE'],
        ['-', 'PLUS_MINUS'],
        ['F1', 'L1'],
        ['F6', 'L6'],
        ['F7', 'R1'],
        ['F12', 'R6'],
        ['PageUp', 'PREV_PAGE'],
        ['PageDown', 'NEXT_PAGE'],
        ['Enter', 'EXEC'],
        ['Shift+F2', 'RTE'],
        ['Tab', null],
        ['ArrowDown', null],
        ['Control+a', null],
        ['Delete', 'DEL'],
        ['Backspace', 'CLR'],
        ['0', '0'],
      ];
      const names = cases.filter(([, name]) => name).map(([, name]) => name);
      const expected = names.reduce(standIn, await shown(page));
      const from = program.mark();
      for (const [press] of cases) await page.keyboard.press(press);
      const got = await waitForPresses(program, names.length, from);
      assert.deepEqual(
        got,
        names.map((name) => ({ name, event: simEvent(name) })),
      );
      await waitForRow(page, kScratchpadRow, expected.scratchpad);
      await waitForRow(page, 0, centred(expected.title));
      await sleep(300);
      assert.equal(
        presses(program, from).length,
        names.length,
        'keys without a CDU key pressed nothing',
      );
    } finally {
      await cdu.close();
    }
  });
});

describe('a tap whose first answer is lost', { timeout: 90_000 }, () => {
  let program;
  let proxy;
  let cdu;

  before(async () => {
    program = await Program.start();
    proxy = await LoopbackProxy.start(program.port);
    cdu = await openProgramCdu({ window: kWindows.phone, program, base: proxy.url });
  });

  after(async () => {
    await cdu?.close();
    await proxy?.stop();
    await program?.stop();
  });

  // name, how it is lost, the key, when the page sends it again (ms after the first send:
  // at once by Chromium itself, after a short pause for a request that failed, or 2 s
  // after the finger to ask what became of it)
  const cases = [
    ["held back past the page's 2 s", 'hold', 'K', [1900, 3500]],
    ['its connection closed as the answer comes', 'drop', 'Q', null],
    ['its connection closed halfway through the answer', 'cut', 'W', [200, 1900]],
  ];
  for (const [name, lose, tap, resendWithin] of cases) {
    test(`is pressed exactly once: ${name}`, async () => {
      const { page } = cdu;
      const before = await shown(page);
      const requests = proxy.keyRequests.length;
      const from = program.mark();
      proxy.loseNext = lose;
      await page.tap(key(tap));
      await page.tap(key('9'));
      await waitForRow(page, kScratchpadRow, before.scratchpad + tap + '9', 8_000);
      const sent = proxy.keyRequests.slice(requests);
      const first = sent.filter((r) => r.target === sent[0].target);
      assert.equal(first[0].lost, lose, `${name}: the first answer was lost`);
      assert.ok(first.length >= 2, `${name}: sent again (${JSON.stringify(sent)})`);
      if (resendWithin) {
        const wait = first[1].at - first[0].at;
        assert.ok(
          wait >= resendWithin[0] && wait < resendWithin[1],
          `${name}: sent again after ${wait} ms`,
        );
      }
      await sleep(500);
      assert.deepEqual(
        presses(program, from).map((p) => p.name),
        [tap, '9'],
        `${name}: pressed once, in order`,
      );
      const state = await strip(page);
      assert.deepEqual(
        [state.failure, state.failed],
        ['', []],
        `${name}: the page shows no failure`,
      );
    });
  }
});

describe('without a simulator', { timeout: 60_000 }, () => {
  test('a tap is marked as not sent and the strip says why', async () => {
    const cdu = await openProgramCdu({ window: kWindows.phone, args: ['--no-simulator'] });
    try {
      const { program, page } = cdu;
      await page.waitForFunction(
        () => document.getElementById('sim-text').textContent === 'Simulator not running',
      );
      const cases = [
        ['EXEC', 'Not sent: EXEC — Simulator not connected'],
        ['R3', 'Not sent: LSK 3R — Simulator not connected'],
        ['A', 'Not sent: A — Simulator not connected'],
      ];
      for (const [name, text] of cases) {
        await page.tap(key(name));
        await page.waitForFunction(
          (text) => document.getElementById('failure').textContent === text,
          text,
        );
        assert.ok((await strip(page)).failed.includes(name), `${name}: marked`);
      }
      assert.equal(
        await page.textContent('#hint'),
        'Start the flight simulator on the PC that runs Corvanel',
      );
      assert.deepEqual(program.transmits(), [], 'nothing reached a simulator');
      assert.ok(
        (await screenText(page)).every((row) => row.trim() === ''),
        'the screen is blank',
      );
    } finally {
      await cdu.close();
    }
  });
});
