// Taps reach the simulator in the order they were made: the page sends one key
// request at a time, a failed request does not hold up the ones behind it, and the
// field changes at the moment of the tap whatever happens to the request.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { afterTap, buttonFor } from '../support/keys.mjs';
import { useKeypad } from '../support/fixture.mjs';

const kField = '#cdu_input';

// Clicks the buttons of `names` one after another inside the page, in one go, as
// fast as the page takes them; returns the field's text right after each click.
function tapAllAtOnce(page, names) {
  return page.evaluate(
    (names) =>
      names.map((name) => {
        document.querySelector(`button[onclick="on_pb('${name}');"]`).click();
        return document.getElementById('cdu_input').value;
      }),
    names,
  );
}

function fieldAfterEach(start, names) {
  const out = [];
  names.reduce((text, name) => {
    const next = afterTap(text, name);
    out.push(next);
    return next;
  }, start);
  return out;
}

async function waitFor(done, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  while (!done()) {
    if (Date.now() > end) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await sleep(20);
  }
}

const presses = (transmits) => transmits.filter((t) => t.action === 'press').map((t) => t.name);

// Each press directly followed by the release of the same event.
function assertPairs(transmits) {
  for (let i = 0; i < transmits.length; i += 2) {
    assert.equal(transmits[i].action, 'press', `transmit ${i}`);
    assert.deepEqual(transmits[i + 1], { ...transmits[i], action: 'release' }, `transmit ${i + 1}`);
  }
}

describe('taps in a row', { timeout: 120_000 }, () => {
  let program;
  let page;
  useKeypad((k) => ({ program, page } = k));

  test('40 taps as fast as the page accepts them arrive in tap order, none lost or doubled', async () => {
    const names = [
      'F',
      'L',
      '3',
      '5',
      '0',
      'EXEC',
      'K',
      'S',
      'E',
      'A',
      'SLASH',
      'K',
      'L',
      'A',
      'X',
      'EXEC',
      '1',
      '1',
      '2',
      '2',
      '1',
      'CLR',
      '9',
      '.',
      '0',
      'DEL',
      'LEGS',
      'L1',
      'R6',
      'P',
      'Q',
      'P',
      'SPACE',
      'PLUS_MINUS',
      'N1_LIMIT',
      'Z',
      'Z',
      'Y',
      'NEXT_PAGE',
      'EXEC',
    ];
    assert.equal(names.length, 40);
    await page.fill(kField, '');
    const from = program.mark();

    const fields = await tapAllAtOnce(page, names);
    assert.deepEqual(fields, fieldAfterEach('', names), 'the field changes with each tap');

    const transmits = await program.waitForTransmits(2 * names.length, 20_000, from);
    await sleep(300); // anything doubled would arrive behind the last one
    const all = program.transmits(from);
    assert.deepEqual(presses(all), names);
    assert.equal(all.length, 2 * names.length);
    assertPairs(transmits);
  });

  test('a tap made while a request is in flight waits for it; the field changes at once', async () => {
    await page.fill(kField, '');
    const from = program.mark();
    const seen = [];
    let releaseFirst;
    const firstHeld = new Promise((resolve) => {
      releaseFirst = resolve;
    });
    const keyPath = (url) => url.pathname.startsWith('/PB_');
    await page.route(keyPath, async (route) => {
      seen.push(new URL(route.request().url()).pathname);
      if (seen.length === 1) await firstHeld;
      await route.continue();
    });
    try {
      const fields = await tapAllAtOnce(page, ['W', 'X', 'Y']);
      assert.deepEqual(fields, ['W', 'WX', 'WXY']);
      await sleep(500);
      assert.deepEqual(seen, ['/PB_W'], 'requests sent while the first one was still in flight');
      assert.deepEqual(program.transmits(from), []);

      releaseFirst();
      const transmits = await program.waitForTransmits(6, 5_000, from);
      assert.deepEqual(presses(transmits), ['W', 'X', 'Y']);
      assert.deepEqual(seen, ['/PB_W', '/PB_X', '/PB_Y']);
    } finally {
      releaseFirst();
      await page.unroute(keyPath);
    }
  });

  test('a request that gets no answer gives way to the next after five seconds', async () => {
    await page.fill(kField, '');
    const from = program.mark();
    let held = null;
    const keyM = (url) => url.pathname === '/PB_M';
    await page.route(keyM, (route) => {
      held = route;
    });
    try {
      await tapAllAtOnce(page, ['M', 'N']);
      await sleep(3_000);
      assert.deepEqual(program.transmits(from), [], 'N went ahead of the unanswered M');
      const transmits = await program.waitForTransmits(2, 8_000, from);
      assert.deepEqual(presses(transmits), ['N']);
      assert.ok(held, 'M was asked for');
    } finally {
      await page.unroute(keyM);
      await held?.abort().catch(() => {});
    }
  });

  test('a failed request does not stop the ones behind it', async () => {
    await page.fill(kField, '');
    const from = program.mark();
    const failed = [];
    const onFailed = (r) => failed.push(new URL(r.url()).pathname);
    page.on('requestfailed', onFailed);
    const keyB = (url) => url.pathname === '/PB_B';
    await page.route(keyB, (route) => route.abort('connectionrefused'));
    try {
      const fields = await tapAllAtOnce(page, ['A', 'B', 'C', 'D']);
      assert.deepEqual(fields, ['A', 'AB', 'ABC', 'ABCD']);
      const transmits = await program.waitForTransmits(6, 5_000, from);
      await sleep(300);
      assert.deepEqual(presses(program.transmits(from)), ['A', 'C', 'D']);
      assertPairs(transmits);
      assert.deepEqual(failed, ['/PB_B']);
    } finally {
      page.off('requestfailed', onFailed);
      await page.unroute(keyB);
    }
  });
});

describe('with the server stopped', { timeout: 120_000 }, () => {
  let program;
  let page;
  useKeypad((k) => ({ program, page } = k));

  test('taps still change the field, every tap is still tried, and the page shows no error', async () => {
    const exit = await program.stop();
    assert.deepEqual(exit, { code: 0, signal: null });
    assert.equal(program.lines.at(-1), 'Simulator: close');

    const problems = [];
    page.on('dialog', (d) => {
      problems.push(`dialog: ${d.message()}`);
      d.dismiss();
    });
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    const failed = [];
    page.on('requestfailed', (r) => failed.push(new URL(r.url()).pathname));
    const textBefore = await page.evaluate(() => document.body.innerText);

    const names = ['K', 'S', 'E', 'A', 'CLR', 'SLASH', '2'];
    const fields = await tapAllAtOnce(page, names);
    assert.deepEqual(fields, fieldAfterEach('', names));
    await page.click(buttonFor('9'));
    assert.equal(await page.inputValue(kField), 'KSE/29');

    await waitFor(() => failed.length >= names.length + 1, 10_000, 'every tap to fail');
    await sleep(300);
    assert.equal(failed.length, names.length + 1, `failed requests: ${failed.join(' ')}`);
    assert.deepEqual(
      failed,
      [...names, '9'].map((n) => `/PB_${n}`),
    );
    assert.deepEqual(problems, []);
    assert.equal(await page.evaluate(() => document.body.innerText), textBefore);
  });
});
