// Taps on the CDU page reach /cdu/key one at a time, in tap order, numbered from 1 with
// the page's id and the tap's time on the program's clock; a tap not answered 2 s after
// the finger is asked about again under the same number; a refused or unanswered tap
// turns its key red and is named in the strip, and the taps behind it still go; a stream
// that brings nothing for 4 s shows the program as not reachable, and taps are refused at
// once until it is heard again. The keyboard and ?side=R go the same way.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, test } from 'node:test';

import { kWindows, openCdu } from '../support/cdu_fixture.mjs';
import { line, screen } from '../support/fake_cdu.mjs';

const key = (name) => `button[data-key="${name}"]`;

// The page's failure line and whether key `name` is marked red.
function failureState(page, name) {
  return page.evaluate(
    (name) => ({
      text: document.getElementById('failure').textContent,
      red: document.querySelector(`button[data-key="${name}"]`).classList.contains('failed'),
      background: getComputedStyle(document.querySelector(`button[data-key="${name}"]`))
        .backgroundImage,
    }),
    name,
  );
}

describe('taps on the phone', { timeout: 90_000 }, () => {
  let cdu;

  before(async () => {
    cdu = await openCdu({ window: kWindows.phone });
  });

  after(async () => {
    await cdu?.close();
  });

  afterEach(() => {
    cdu.fake.answerKey = (request) => ({ status: 200, body: { ok: true, seq: request.seq } });
  });

  test('go out in tap order, one at a time, numbered 1, 2, 3 ... with one page id', async () => {
    const { fake, page } = cdu;
    // Slow answers, so that the later taps are made while the first ones are on their way.
    fake.answerKey = (request) => ({
      delayMs: 250,
      status: 200,
      body: { ok: true, seq: request.seq },
    });
    const names = ['K', 'L', 'A', 'X', '3', 'EXEC'];
    for (const name of names) await page.tap(key(name));
    const requests = await fake.waitForKeyRequests(names.length);

    assert.deepEqual(
      requests.map((r) => r.name),
      names,
    );
    assert.deepEqual(
      requests.map((r) => r.seq),
      [1, 2, 3, 4, 5, 6],
    );
    assert.deepEqual(
      requests.map((r) => r.side),
      Array(names.length).fill('L'),
    );
    assert.match(requests[0].page, /^[A-Za-z0-9_-]{1,32}$/);
    assert.ok(
      requests.every((r) => r.page === requests[0].page),
      'one page id for all taps',
    );
    assert.equal(fake.mostOpenKeys, 1, 'never two key requests open at once');
    for (let i = 1; i < requests.length; ++i) {
      assert.ok(
        requests[i].at - requests[i - 1].at >= 240,
        `tap ${i + 1} left before the answer to tap ${i}: ${requests[i].at - requests[i - 1].at} ms apart`,
      );
    }
    const presses = await fake.waitForPresses(names.length);
    assert.deepEqual(
      presses.map((p) => [p.name, p.seq]),
      names.map((name, i) => [name, i + 1]),
    );
    // Each carries the time of its finger on the fake's clock, never ahead of it.
    for (const r of requests) {
      assert.ok(Number.isInteger(r.tapAt), `${r.name}: at ${r.tapAt}`);
      assert.ok(r.age >= 0 && r.age < 2000, `${r.name}: ${r.age} ms old on arrival`);
    }
  });

  test('a tap whose answer is lost is asked about 2 s after the finger under its number and time, and shown pressed', async () => {
    const { fake, page } = cdu;
    const from = fake.keyRequests.length;
    let held = false;
    fake.answerKey = (request) => {
      if (request.name === 'R' && !held) {
        held = true;
        return { lose: true };
      }
      return { status: 200, body: { ok: true, seq: request.seq } };
    };
    await page.tap(key('R'));
    await page.tap(key('W'));
    const requests = (await fake.waitForKeyRequests(from + 3)).slice(from);
    assert.deepEqual(
      requests.map((r) => [r.name, r.repeat]),
      [
        ['R', false],
        ['R', true],
        ['W', false],
      ],
    );
    assert.equal(requests[0].seq, requests[1].seq, 'asked about under the same number');
    assert.equal(requests[0].tapAt, requests[1].tapAt, '...and the same time');
    assert.ok(requests[1].age >= 2000, `asked about ${requests[1].age} ms after the finger`);
    assert.equal(requests[2].seq, requests[0].seq + 1);
    const wait = requests[1].at - requests[0].at;
    assert.ok(wait >= 1900 && wait < 3500, `asked about after ${wait} ms`);
    assert.equal(fake.presses.filter((p) => p.seq === requests[0].seq).length, 1, 'pressed once');
    assert.equal(
      (await failureState(page, 'R')).red,
      false,
      'a tap the program says it pressed is not marked',
    );
  });

  test('a tap that was not pressed in its 2 s is refused when asked about, and shown as not sent', async () => {
    const { fake, page } = cdu;
    const from = fake.keyRequests.length;
    let first = true;
    fake.answerKey = (request) => {
      if (request.name === 'V' && first) {
        first = false;
        return null; // held, and not pressed
      }
      return { status: 200, body: { ok: true, seq: request.seq } };
    };
    await page.tap(key('V'));
    await page.waitForFunction(() => document.getElementById('failure').textContent !== '', null, {
      timeout: 6_000,
    });
    const state = await failureState(page, 'V');
    assert.deepEqual([state.text, state.red], ['Not sent: V — Tap came too late', true]);
    const requests = fake.keyRequests.slice(from);
    assert.deepEqual(
      requests.map((r) => [r.name, r.repeat]),
      [
        ['V', false],
        ['V', true],
      ],
    );
    assert.equal(fake.presses.filter((p) => p.name === 'V').length, 0, 'never pressed');
  });

  test('a refused tap turns its key red and is named in the strip; the next tap still goes', async () => {
    const { fake, page } = cdu;
    const cases = [
      {
        name: 'EXEC',
        status: 503,
        why: 'Simulator not connected',
        text: 'Not sent: EXEC — Simulator not connected',
      },
      { name: 'L2', status: 404, why: 'Unknown key', text: 'Not sent: LSK 2L — Unknown key' },
      { name: 'CLR', status: 400, why: 'Bad seq', text: 'Not sent: CLR — Bad seq' },
    ];
    for (const c of cases) {
      const from = fake.keyRequests.length;
      fake.answerKey = (request) =>
        request.name === c.name
          ? { status: c.status, body: { ok: false, seq: request.seq, why: c.why } }
          : { status: 200, body: { ok: true, seq: request.seq } };
      await page.tap(key(c.name));
      await page.tap(key('9'));
      await page.waitForFunction(
        (text) => document.getElementById('failure').textContent === text,
        c.text,
      );
      const state = await failureState(page, c.name);
      assert.equal(state.red, true, `${c.name} marked`);
      assert.match(
        state.background,
        /rgb\(2[0-9]{2}, [0-9]{1,2}, [0-9]{1,2}\)/,
        `${c.name} drawn red: ${state.background}`,
      );
      const requests = (await fake.waitForKeyRequests(from + 2)).slice(from);
      assert.deepEqual(
        requests.map((r) => [r.name, r.repeat]),
        [
          [c.name, false],
          ['9', false],
        ],
        `${c.name}: asked once, and the tap behind it went`,
      );
      await page.waitForFunction(
        (name) =>
          !document.querySelector(`button[data-key="${name}"]`).classList.contains('failed'),
        c.name,
        { timeout: 5_000 },
      );
    }
  });

  test(
    'a tap never answered is asked about three times, then turns red as not confirmed; the tap behind it is not sent',
    { timeout: 20_000 },
    async () => {
      const { fake, page } = cdu;
      const from = fake.keyRequests.length;
      fake.answerKey = (request) =>
        request.name === 'DES' ? null : { status: 200, body: { ok: true, seq: request.seq } };
      await page.tap(key('DES'));
      await page.tap(key('0'));
      // The 0 waited behind DES: at its own deadline it is given up, never sent.
      await page.waitForFunction(
        () => document.getElementById('failure').textContent.includes('0'),
        null,
        { timeout: 4_000 },
      );
      assert.equal(
        (await failureState(page, '0')).text,
        'Not sent: 0 — No answer from the program',
      );
      await page.waitForFunction(
        () => document.getElementById('failure').textContent.includes('DES'),
        null,
        { timeout: 12_000 },
      );
      const state = await failureState(page, 'DES');
      assert.equal(state.text, 'Not confirmed: DES — No answer from the program');
      assert.equal(state.red, true);
      const requests = fake.keyRequests.slice(from);
      assert.deepEqual(
        requests.map((r) => r.name),
        ['DES', 'DES', 'DES', 'DES'],
      );
      assert.equal(
        new Set(requests.map((r) => `${r.seq}/${r.tapAt}`)).size,
        1,
        'one number and time for all four',
      );
    },
  );

  test('a reload starts a new page id, numbered from 1 again', async () => {
    const { fake, page } = cdu;
    const from = fake.keyRequests.length;
    await page.tap(key('P'));
    await fake.waitForKeyRequests(from + 1);
    await page.reload();
    await page.waitForFunction(
      () => document.getElementById('program-lamp').dataset.level === 'ok',
    );
    await page.tap(key('Q'));
    const [before, after] = (await fake.waitForKeyRequests(from + 2)).slice(from);
    assert.equal(after.name, 'Q');
    assert.equal(after.seq, 1);
    assert.notEqual(after.page, before.page);
  });
});

describe('a program that stops sending', { timeout: 60_000 }, () => {
  test('after 4 s of silence the strip says so, the screen dims, taps are refused at once and a new stream opens; once heard again all is well', async () => {
    const cdu = await openCdu({ window: kWindows.phone });
    try {
      const { fake, page } = cdu;
      const streams = fake.streamRequests.L;
      fake.stall();
      const stalledAt = Date.now();
      await page.waitForFunction(
        () => document.getElementById('program-lamp').dataset.level === 'bad',
        null,
        { timeout: 8_000 },
      );
      const seenAfter = Date.now() - stalledAt;
      assert.ok(seenAfter >= 2_500 && seenAfter < 5_000, `seen after ${seenAfter} ms`);
      const lost = await page.evaluate(() => ({
        text: document.getElementById('program-text').textContent,
        stale: document.getElementById('screen').classList.contains('stale'),
      }));
      assert.deepEqual(lost, { text: 'Corvanel not reachable', stale: true });
      await page.waitForFunction(
        () => Number(getComputedStyle(document.querySelector('#screen .row')).opacity) < 0.5,
        null,
        { timeout: 2_000 },
      );
      await fake.waitForStreams('L', 1);
      assert.ok(fake.streamRequests.L > streams, 'a new stream was opened');

      const requests = fake.keyRequests.length;
      await page.tap(key('H'));
      const refused = await failureState(page, 'H');
      assert.deepEqual(
        [refused.text, refused.red],
        ['Not sent: H — Corvanel not reachable', true],
        'refused at once',
      );
      assert.equal(fake.keyRequests.length, requests, 'nothing was sent');

      fake.resume();
      fake.setScreen(screen({ lines: { 0: line('BACK AGAIN') } }));
      await page.waitForFunction(
        () => document.getElementById('program-lamp').dataset.level === 'ok',
      );
      assert.equal(
        await page.evaluate(() => document.getElementById('screen').classList.contains('stale')),
        false,
      );
      await page.tap(key('J'));
      const [sent] = (await fake.waitForKeyRequests(requests + 1)).slice(requests);
      assert.equal(sent.name, 'J');
    } finally {
      await cdu.close();
    }
  });
});

describe('a key on the way down', { timeout: 30_000 }, () => {
  test('looks pressed and is sent before the finger or button comes up', async () => {
    const cdu = await openCdu({ window: kWindows.desktop });
    try {
      const { fake, page } = cdu;
      const box = await page.locator(key('N1_LIMIT')).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await fake.waitForKeyRequests(1);
      const down = await page.evaluate(() => {
        const b = document.querySelector('button[data-key="N1_LIMIT"]');
        return { down: b.classList.contains('down'), transform: getComputedStyle(b).transform };
      });
      assert.equal(down.down, true);
      assert.notEqual(down.transform, 'none', 'the key moves down');
      await page.mouse.up();
      assert.equal(
        await page.evaluate(() =>
          document.querySelector('button[data-key="N1_LIMIT"]').classList.contains('down'),
        ),
        false,
      );
      assert.deepEqual(
        fake.keyRequests.map((r) => r.name),
        ['N1_LIMIT'],
      );
      const style = await page.evaluate(() => {
        const s = getComputedStyle(document.querySelector('button[data-key="A"]'));
        return { touchAction: s.touchAction, userSelect: s.userSelect };
      });
      assert.deepEqual(
        style,
        { touchAction: 'manipulation', userSelect: 'none' },
        'no double-tap zoom and no selection on the keys',
      );
    } finally {
      await cdu.close();
    }
  });
});

describe('keyboard', { timeout: 60_000 }, () => {
  test('each keyboard key sends its CDU key', async () => {
    const cdu = await openCdu({ window: kWindows.desktop });
    try {
      const { fake, page } = cdu;
      const cases = [
        ['a', 'A'],
        ['Z', 'Z'],
        ['m', 'M'],
        ['0', '0'],
        ['7', '7'],
        ['Space', 'SPACE'],
        ['/', 'SLASH'],
        ['.', '.'],
        ['-', 'PLUS_MINUS'],
        ['Backspace', 'CLR'],
        ['Delete', 'DEL'],
        ['F1', 'L1'],
        ['F2', 'L2'],
        ['F3', 'L3'],
        ['F4', 'L4'],
        ['F5', 'L5'],
        ['F6', 'L6'],
        ['F7', 'R1'],
        ['F8', 'R2'],
        ['F9', 'R3'],
        ['F10', 'R4'],
        ['F11', 'R5'],
        ['F12', 'R6'],
        ['PageUp', 'PREV_PAGE'],
        ['PageDown', 'NEXT_PAGE'],
        ['Enter', 'EXEC'],
        ['Shift+F1', 'INIT_REF'],
        ['Shift+F2', 'RTE'],
        ['Shift+F3', 'CLB'],
        ['Shift+F4', 'CRZ'],
        ['Shift+F5', 'DES'],
        ['Shift+F6', 'MENU'],
        ['Shift+F7', 'LEGS'],
        ['Shift+F8', 'DEP_ARR'],
        ['Shift+F9', 'HOLD'],
        ['Shift+F10', 'PROG'],
        ['Shift+F11', 'N1_LIMIT'],
        ['Shift+F12', 'FIX'],
        ['Tab', null],
        ['Control+r', null],
        ['ArrowDown', null],
      ];
      for (const [press] of cases) await page.keyboard.press(press);
      const expected = cases.filter(([, name]) => name).map(([, name]) => name);
      const requests = await fake.waitForKeyRequests(expected.length);
      assert.deepEqual(
        requests.map((r) => r.name),
        expected,
      );
      assert.deepEqual(
        requests.map((r) => r.seq),
        expected.map((_, i) => i + 1),
        'F5 did not reload the page',
      );
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.equal(fake.keyRequests.length, expected.length, 'keys without a CDU key sent nothing');
    } finally {
      await cdu.close();
    }
  });
});

describe('the right CDU', { timeout: 60_000 }, () => {
  test('?side=R shows and presses the right side; the switch goes back to the left', async () => {
    const cdu = await openCdu({ window: kWindows.phone, query: '?side=R' });
    try {
      const { fake, page } = cdu;
      assert.deepEqual(fake.streamRequests, { L: 0, R: 1 });
      assert.equal(await page.getAttribute('button.side[data-side="R"]', 'aria-pressed'), 'true');
      await page.tap(key('E'));
      const [first] = await fake.waitForKeyRequests(1);
      assert.equal(first.side, 'R');

      await page.tap('button.side[data-side="L"]');
      await fake.waitForStreams('L', 1);
      await page.tap(key('F'));
      const second = (await fake.waitForKeyRequests(2))[1];
      assert.deepEqual([second.name, second.side, second.seq], ['F', 'L', 2]);
      assert.equal(new URL(page.url()).searchParams.get('side'), 'L');
      assert.equal(fake.openStreams('R'), 0, "the right side's stream was closed");
    } finally {
      await cdu.close();
    }
  });
});
