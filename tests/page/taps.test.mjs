// The tap queue against a fake clock and a fake send: order, one request at a time,
// numbering, the time of each tap, the 2 s deadline and the asks after it, and failures
// that let the next tap go; and the page's reckoning of the program's clock.
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';
import { describe, test } from 'node:test';

import {
  ProgramClock,
  TapQueue,
  judgeAnswer,
  kAnswerTimeoutMs,
  kClockWindowMs,
  kMaxAsks,
  kMaxWaiting,
  kNoAnswer,
  kNotReachable,
  kResendPauseMs,
  kTapDeadlineMs,
  kTooManyWaiting,
  keyUrl,
  makePageId,
} from '../../page/cdu/taps.mjs';

// Timers that only move when the test says so.
class FakeClock {
  now = 0;
  #timers = new Map();
  #next = 1;

  setTimeout = (fn, ms) => {
    const id = this.#next++;
    this.#timers.set(id, { at: this.now + ms, fn });
    return id;
  };

  clearTimeout = (id) => {
    this.#timers.delete(id);
  };

  get armed() {
    return this.#timers.size;
  }

  // Moves time on by `ms`, firing due timers in time order and letting promise
  // callbacks run after each.
  async advance(ms) {
    const end = this.now + ms;
    for (;;) {
      const due = [...this.#timers]
        .filter(([, t]) => t.at <= end)
        .sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      this.#timers.delete(due[0]);
      this.now = due[1].at;
      due[1].fn();
      await settle();
    }
    this.now = end;
    await settle();
  }
}

// Lets every pending promise callback run.
function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

// A send whose requests stay open until the test answers or fails them.
class FakeSend {
  requests = [];

  constructor(clock) {
    this.clock = clock;
  }

  send = (tap, signal) =>
    new Promise((resolve, reject) => {
      this.requests.push({ tap, signal, resolve, reject, t: this.clock?.now });
    });

  answer(i, status, body) {
    this.requests[i].resolve({ status, body });
  }

  // Requests not yet aborted (at most one may be open at a time).
  get open() {
    return this.requests.filter((r) => !r.signal.aborted);
  }
}

// The program's clock runs this far ahead of the page's in these tests.
const kOffset = 1_000_000;

function setUp(options = {}) {
  const clock = new FakeClock();
  const net = new FakeSend(clock);
  const settled = [];
  const program = { known: true };
  const queue = new TapQueue({
    page: 'page-1',
    send: net.send,
    programTime: (localMs) => (program.known ? localMs + kOffset : null),
    onSettled: (tap, result) =>
      settled.push({ name: tap.name, seq: tap.seq, ...result, t: clock.now }),
    now: () => clock.now,
    timers: clock,
    ...options,
  });
  return { clock, net, settled, program, queue };
}

const seqs = (requests) => requests.map((r) => r.tap.seq);

describe('tap queue', () => {
  test('sends taps one at a time, in tap order, numbered from 1, with the page id and the time of the finger', async () => {
    const { clock, net, settled, queue } = setUp();
    queue.tap('L', 'F');
    await clock.advance(300);
    queue.tap('L', 'L');
    queue.tap('R', 'EXEC');
    await settle();
    assert.equal(net.requests.length, 1, 'only the first tap goes before its answer');
    assert.deepEqual(net.requests[0].tap, {
      side: 'L',
      name: 'F',
      page: 'page-1',
      seq: 1,
      at: kOffset,
    });
    assert.equal(queue.pending, 3);

    net.answer(0, 200, { ok: true, seq: 1 });
    await settle();
    assert.equal(net.requests.length, 2);
    assert.deepEqual(net.requests[1].tap, {
      side: 'L',
      name: 'L',
      page: 'page-1',
      seq: 2,
      at: kOffset + 300,
    });

    net.answer(1, 200, { ok: true, seq: 2 });
    await settle();
    assert.deepEqual(net.requests[2].tap, {
      side: 'R',
      name: 'EXEC',
      page: 'page-1',
      seq: 3,
      at: kOffset + 300,
    });
    net.answer(2, 200, { ok: true, seq: 3 });
    await settle();

    assert.deepEqual(
      settled.map(({ t, ...rest }) => rest),
      [
        { name: 'F', seq: 1, ok: true },
        { name: 'L', seq: 2, ok: true },
        { name: 'EXEC', seq: 3, ok: true },
      ],
    );
    assert.equal(queue.pending, 0);
    assert.equal(net.requests.length, 3);
    assert.equal(clock.armed, 0, 'no timer left');
  });

  test('tap() gives the tap that is sent and settled, its number and time set when it goes', async () => {
    const clock = new FakeClock();
    const net = new FakeSend(clock);
    const settled = [];
    const sides = [];
    const queue = new TapQueue({
      page: 'p',
      send: net.send,
      programTime: (localMs, side) => {
        sides.push(side);
        return localMs + kOffset;
      },
      onSettled: (tap, result) => settled.push([tap, result]),
      now: () => clock.now,
      timers: clock,
    });
    const first = queue.tap('L', 'A');
    const second = queue.tap('R', 'B');
    assert.deepEqual(second, { side: 'R', name: 'B', page: 'p', seq: 0, at: null }, 'not sent yet');
    await settle();
    assert.equal(net.requests[0].tap, first);
    net.answer(0, 200, { ok: true, seq: 1 });
    await settle();
    assert.equal(net.requests[1].tap, second);
    assert.deepEqual(second, { side: 'R', name: 'B', page: 'p', seq: 2, at: kOffset });
    net.answer(1, 503, { ok: false, seq: 2, why: 'Simulator not connected' });
    await settle();
    assert.deepEqual(settled, [
      [first, { ok: true }],
      [second, { ok: false, why: 'Simulator not connected' }],
    ]);
    assert.equal(settled[0][0], first);
    assert.deepEqual([...new Set(sides)], ['L', 'R'], "each tap's time from its own side");
  });

  test('a tap tapped after the queue ran empty goes at once with the next number', async () => {
    const { net, queue } = setUp();
    queue.tap('L', 'A');
    await settle();
    net.answer(0, 200, { ok: true, seq: 1 });
    await settle();
    queue.tap('L', 'B');
    await settle();
    assert.deepEqual(seqs(net.requests), [1, 2]);
  });

  test('without an answer by 2 s after the finger the tap is asked about, 2 s apart, under its number and time; then it is not confirmed', async () => {
    const { clock, net, settled, queue } = setUp();
    queue.tap('L', 'EXEC');
    await clock.advance(500);
    queue.tap('L', 'CLR');
    await settle();

    // The send, then kMaxAsks asks: each open until the next begins, one at a time.
    const begins = [0, kTapDeadlineMs];
    for (let ask = 2; ask <= kMaxAsks; ++ask)
      begins.push(kTapDeadlineMs + (ask - 1) * kAnswerTimeoutMs);
    const end = kTapDeadlineMs + kMaxAsks * kAnswerTimeoutMs;
    for (let i = 0; i < begins.length; ++i) {
      const until = i + 1 < begins.length ? begins[i + 1] : end;
      assert.equal(net.requests.length, i + 1, `requests by ${clock.now} ms`);
      assert.equal(net.open.length, 1, 'one request open at a time');
      await clock.advance(until - 1 - clock.now);
      assert.equal(net.requests.length, i + 1, `no new request before ${until} ms`);
      assert.ok(!net.requests[i].signal.aborted, 'the open request is not aborted early');
      await clock.advance(1);
      assert.ok(net.requests[i].signal.aborted, `request ${i + 1} aborted at ${until} ms`);
    }
    assert.deepEqual(
      net.requests.map((r) => r.tap),
      Array(kMaxAsks + 1).fill({ side: 'L', name: 'EXEC', page: 'page-1', seq: 1, at: kOffset }),
      'every request of the first tap carries its number and time',
    );
    // CLR waited behind it: at its own deadline it was given up, never sent.
    assert.deepEqual(settled, [
      { name: 'CLR', seq: 0, ok: false, why: kNoAnswer, t: 500 + kTapDeadlineMs },
      { name: 'EXEC', seq: 1, ok: false, why: kNoAnswer, unsure: true, t: end },
    ]);
    assert.equal(net.requests.length, kMaxAsks + 1, 'nothing more was sent');
    assert.equal(clock.armed, 0);
  });

  test('the answer to an ask settles the tap once; the late first answer is ignored', async () => {
    const { clock, net, settled, queue } = setUp();
    queue.tap('L', '7');
    await settle();
    await clock.advance(kTapDeadlineMs);
    queue.tap('L', '8');
    await settle();
    assert.deepEqual(seqs(net.requests), [1, 1]);
    net.answer(1, 200, { ok: true, seq: 1 });
    await settle();
    net.answer(0, 503, { ok: false, seq: 1, why: 'Simulator not connected' });
    await settle();
    assert.deepEqual(settled, [{ name: '7', seq: 1, ok: true, t: kTapDeadlineMs }]);
    assert.deepEqual(seqs(net.requests), [1, 1, 2]);
    assert.equal(clock.armed, 1, "only the second tap's timer is left");
  });

  test('an ask answered with a refusal settles the tap as not sent', async () => {
    const { clock, net, settled, queue } = setUp();
    queue.tap('L', 'K');
    await settle();
    await clock.advance(kTapDeadlineMs);
    net.answer(1, 409, { ok: false, seq: 1, why: 'Tap came too late' });
    await settle();
    assert.deepEqual(settled, [
      { name: 'K', seq: 1, ok: false, why: 'Tap came too late', t: kTapDeadlineMs },
    ]);
  });

  test('the deadline counts from the finger: a tap that waited has only the rest of its 2 s', async () => {
    const { clock, net, settled, queue } = setUp();
    queue.tap('L', 'A');
    queue.tap('L', 'B');
    await settle();
    await clock.advance(1500);
    net.answer(0, 200, { ok: true, seq: 1 });
    await settle();
    assert.deepEqual(net.requests[1].tap, {
      side: 'L',
      name: 'B',
      page: 'page-1',
      seq: 2,
      at: kOffset,
    });
    await clock.advance(kTapDeadlineMs - 1500 - 1);
    assert.ok(!net.requests[1].signal.aborted);
    await clock.advance(1);
    assert.ok(net.requests[1].signal.aborted, 'aborted 2 s after its finger');
    assert.deepEqual(seqs(net.requests), [1, 2, 2], 'then asked about');
    net.answer(2, 200, { ok: true, seq: 2 });
    await settle();
    assert.deepEqual(
      settled.map((r) => [r.name, r.ok]),
      [
        ['A', true],
        ['B', true],
      ],
    );
  });

  test('a refused answer settles the tap as failed and lets the next tap go', async () => {
    const cases = [
      {
        name: '503 with a reason',
        status: 503,
        body: { ok: false, seq: 1, why: 'Simulator not connected' },
        why: 'Simulator not connected',
      },
      {
        name: '404 with a reason',
        status: 404,
        body: { ok: false, seq: 1, why: 'Unknown key' },
        why: 'Unknown key',
      },
      {
        name: '400 with a reason',
        status: 400,
        body: { ok: false, why: 'Bad seq' },
        why: 'Bad seq',
      },
      { name: '500 without a body', status: 500, body: null, why: 'HTTP 500' },
      {
        name: '200 that says not ok',
        status: 200,
        body: { ok: false, seq: 1, why: 'Busy' },
        why: 'Busy',
      },
      { name: '503 without a body', status: 503, body: null, why: 'HTTP 503' },
      {
        name: "404 with JSON that is not the program's",
        status: 404,
        body: { error: 'x' },
        why: 'HTTP 404',
      },
    ];
    for (const c of cases) {
      const { clock, net, settled, queue } = setUp();
      queue.tap('L', 'EXEC');
      queue.tap('L', 'CLR');
      await settle();
      net.answer(0, c.status, c.body);
      await settle();
      assert.deepEqual(settled, [{ name: 'EXEC', seq: 1, ok: false, why: c.why, t: 0 }], c.name);
      assert.deepEqual(seqs(net.requests), [1, 2], `${c.name}: not sent again, next tap sent`);
      net.answer(1, 200, { ok: true });
      await clock.advance(kTapDeadlineMs * 10);
      assert.deepEqual(
        seqs(net.requests.filter((r) => r.tap.seq === 1)),
        [1],
        `${c.name}: the failed tap was sent once`,
      );
    }
  });

  test('an answer cut off on the way is no answer: the tap is sent again under its number after a pause', async () => {
    const cases = [
      { name: '200 without JSON', status: 200, body: null },
      { name: 'a made-up status from a cut first line', status: 2, body: null },
      { name: "200 with JSON that is not the program's", status: 200, body: { seq: 1 } },
      { name: 'a redirect', status: 302, body: null },
      { name: 'no status', status: undefined, body: null },
    ];
    for (const c of cases) {
      const { clock, net, settled, queue } = setUp();
      queue.tap('L', 'W');
      await settle();
      net.answer(0, c.status, c.body);
      await settle();
      assert.deepEqual(settled, [], `${c.name}: not settled`);
      await clock.advance(kResendPauseMs - 1);
      assert.equal(net.requests.length, 1, `${c.name}: not sent again before the pause`);
      await clock.advance(1);
      assert.deepEqual(seqs(net.requests), [1, 1], `${c.name}: sent again under its number`);
      net.answer(1, 200, { ok: true, seq: 1 });
      await settle();
      assert.deepEqual(settled, [{ name: 'W', seq: 1, ok: true, t: kResendPauseMs }], c.name);
    }
  });

  test('requests that fail at once go again after each pause until the deadline, then asks go 2 s apart', async () => {
    const clock = new FakeClock();
    const sends = [];
    const settled = [];
    const queue = new TapQueue({
      page: 'p',
      send: (tap) => {
        sends.push({ t: clock.now, ...tap });
        return Promise.reject(new TypeError('Failed to fetch'));
      },
      programTime: (localMs) => localMs + kOffset,
      onSettled: (tap, result) => settled.push({ seq: tap.seq, ...result, t: clock.now }),
      now: () => clock.now,
      timers: clock,
    });
    queue.tap('L', 'A');
    await settle();
    await clock.advance(kTapDeadlineMs + kMaxAsks * kAnswerTimeoutMs + 1000);
    const pauses = Math.ceil(kTapDeadlineMs / kResendPauseMs);
    const asks = Array.from({ length: kMaxAsks }, (_, i) => kTapDeadlineMs + i * kAnswerTimeoutMs);
    assert.deepEqual(
      sends.map((s) => s.t),
      [...Array.from({ length: pauses }, (_, i) => i * kResendPauseMs), ...asks],
    );
    assert.ok(sends.every((s) => s.seq === 1 && s.at === kOffset));
    assert.deepEqual(settled, [
      {
        seq: 1,
        ok: false,
        why: kNoAnswer,
        unsure: true,
        t: asks.at(-1) + kAnswerTimeoutMs,
      },
    ]);
    assert.equal(clock.armed, 0);
  });

  test('a send that throws is treated like one that failed on the way', async () => {
    const clock = new FakeClock();
    const settled = [];
    let calls = 0;
    const queue = new TapQueue({
      page: 'p',
      send: () => {
        calls += 1;
        if (calls === 1) throw new Error('bad url');
        return Promise.resolve({ status: 200, body: { ok: true } });
      },
      programTime: (localMs) => localMs,
      onSettled: (tap, result) => settled.push({ seq: tap.seq, ...result }),
      now: () => clock.now,
      timers: clock,
    });
    queue.tap('L', 'B');
    await settle();
    assert.deepEqual(settled, []);
    await clock.advance(kResendPauseMs);
    assert.equal(calls, 2);
    assert.deepEqual(settled, [{ seq: 1, ok: true }]);
  });

  test('while the program is not heard from, a tap is refused at once and a waiting one is not sent', async () => {
    const { clock, net, settled, program, queue } = setUp();
    program.known = false;
    assert.equal(queue.tap('L', 'A'), null);
    assert.deepEqual(settled, [{ name: 'A', seq: 0, ok: false, why: kNotReachable, t: 0 }]);
    assert.equal(queue.pending, 0);

    program.known = true;
    queue.tap('L', 'B');
    queue.tap('L', 'C');
    await settle();
    program.known = false; // the stream broke while B was on its way
    net.answer(0, 200, { ok: true, seq: 1 });
    await settle();
    await clock.advance(kTapDeadlineMs * 5);
    assert.deepEqual(
      settled.slice(1).map(({ name, seq, ok, why }) => ({ name, seq, ok, why })),
      [
        { name: 'B', seq: 1, ok: true, why: undefined },
        { name: 'C', seq: 0, ok: false, why: kNotReachable },
      ],
    );
    assert.deepEqual(seqs(net.requests), [1], 'C never went');
  });

  test('taps beyond the waiting limit are refused at once without a number', async () => {
    const { net, settled, queue } = setUp();
    for (let i = 0; i < kMaxWaiting + 1; ++i) assert.ok(queue.tap('L', 'A'), `tap ${i + 1} queued`);
    await settle();
    assert.equal(queue.pending, kMaxWaiting + 1, 'one on its way and the limit waiting');
    assert.equal(queue.tap('L', 'Z'), null);
    assert.deepEqual(settled, [{ name: 'Z', seq: 0, ok: false, why: kTooManyWaiting, t: 0 }]);
    net.answer(0, 200, { ok: true });
    await settle();
    assert.deepEqual(seqs(net.requests), [1, 2], 'the refused tap took no number');
  });
});

describe('program clock', () => {
  test('knows nothing until a time is heard, and again once told to forget', () => {
    const clock = new ProgramClock();
    assert.equal(clock.at(100), null);
    clock.heard(5000, 100);
    assert.equal(clock.at(100), 5000);
    assert.equal(clock.at(350.7), 5250);
    clock.forget();
    assert.equal(clock.at(350), null);
    clock.heard(Number('not a number'), 400);
    assert.equal(clock.at(400), null, 'a time that is not a number is not heard');
  });

  test('never runs ahead of the program, whatever each event took on the way', () => {
    // The program's clock is the page's + 7,000,000; events leave every second and take
    // each their own time on the way (ms), as a busy Wi-Fi delivers them, in order.
    const kTrue = 7_000_000;
    const heardAt = []; // the page's clock
    for (const [i, way] of [40, 3, 250, 900, 12, 1500, 7, 7, 60, 2200, 80, 5, 400].entries())
      heardAt.push(Math.max(1000 * i + way, heardAt.at(-1) ?? 0));
    const delays = heardAt.map((t, i) => t - 1000 * i);
    const clock = new ProgramClock();
    delays.forEach((delay, i) => {
      clock.heard(1000 * i + kTrue, heardAt[i]);
      // The smallest delay of the events heard in the last kClockWindowMs.
      const best = Math.min(
        ...delays.filter((_, j) => j <= i && heardAt[i] - heardAt[j] <= kClockWindowMs),
      );
      for (const local of [heardAt[i], heardAt[i] + 1, heardAt[i] + 999]) {
        const at = clock.at(local);
        assert.ok(at <= local + kTrue, `event ${i}: ${at} is ahead of ${local + kTrue}`);
        const lag = local + kTrue - at;
        assert.ok(lag <= best, `event ${i}: ${lag} ms behind, the best of the window ${best}`);
      }
    });
  });

  test('reckons from the last 10 s only, so a clock that drifts is followed', () => {
    const clock = new ProgramClock();
    clock.heard(1000, 0); // offset 1000
    clock.heard(2000 + 800, 1000 + 800); // offset 1000, 800 ms late
    assert.equal(clock.at(5000), 6000);
    // Later the page's clock has gained 30 ms on the program's: the first events are past
    // the window, and the reckoning follows.
    clock.heard(20_000 + 970, 20_000);
    assert.equal(clock.at(20_000), 20_970);
    assert.ok(kClockWindowMs < 20_000);
  });
});

describe('key requests', () => {
  test('keyUrl carries side, name, page and seq, escaped where needed', () => {
    const cases = [
      {
        tap: { side: 'L', name: 'EXEC', page: 'abc', seq: 1 },
        url: '/cdu/key?side=L&name=EXEC&page=abc&seq=1',
      },
      {
        tap: { side: 'R', name: '.', page: 'a-b_c', seq: 12 },
        url: '/cdu/key?side=R&name=.&page=a-b_c&seq=12',
      },
      {
        tap: { side: 'L', name: 'PLUS_MINUS', page: 'p', seq: 305 },
        url: '/cdu/key?side=L&name=PLUS_MINUS&page=p&seq=305',
      },
      {
        tap: { side: 'L', name: 'A&B', page: 'p', seq: 2 },
        url: '/cdu/key?side=L&name=A%26B&page=p&seq=2',
      },
      {
        tap: { side: 'L', name: 'EXEC', page: 'p', seq: 3, at: 123456789 },
        url: '/cdu/key?side=L&name=EXEC&page=p&seq=3&at=123456789',
      },
      {
        tap: { side: 'L', name: 'EXEC', page: 'p', seq: 3, at: null },
        url: '/cdu/key?side=L&name=EXEC&page=p&seq=3',
      },
    ];
    for (const c of cases) assert.equal(keyUrl(c.tap), c.url, JSON.stringify(c.tap));
  });

  test('judgeAnswer accepts only a 200 that says ok', () => {
    const cases = [
      { name: '200 ok', answer: { status: 200, body: { ok: true, seq: 4 } }, result: { ok: true } },
      {
        name: '200 ok as a string',
        answer: { status: 200, body: { ok: 'true' } },
        result: { ok: false, why: 'HTTP 200' },
      },
      {
        name: '503',
        answer: { status: 503, body: { ok: false, why: 'Simulator not connected' } },
        result: { ok: false, why: 'Simulator not connected' },
      },
      {
        name: 'empty reason',
        answer: { status: 404, body: { ok: false, why: '' } },
        result: { ok: false, why: 'HTTP 404' },
      },
      {
        name: 'reason not a string',
        answer: { status: 400, body: { why: 7 } },
        result: { ok: false, why: 'HTTP 400' },
      },
      { name: 'no answer object', answer: undefined, result: { ok: false, why: 'HTTP undefined' } },
    ];
    for (const c of cases) assert.deepEqual(judgeAnswer(c.answer), c.result, c.name);
  });

  test('makePageId gives 24 hex digits the program accepts', () => {
    const id = makePageId((bytes) =>
      bytes.set([0, 1, 0x0f, 0x10, 0xab, 0xff, 2, 3, 4, 5, 6, 0x7e]),
    );
    assert.equal(id, '00010f10abff02030405067e');
    const random = makePageId((bytes) => webcrypto.getRandomValues(bytes));
    assert.match(random, /^[A-Za-z0-9_-]{1,32}$/);
    assert.notEqual(
      random,
      makePageId((bytes) => webcrypto.getRandomValues(bytes)),
    );
  });
});
