// The tap queue against a fake clock and a fake send: order, one request at a time,
// numbering, sending again after a lost answer, and failures that let the next tap go.
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';
import { describe, test } from 'node:test';

import {
  TapQueue,
  judgeAnswer,
  kAnswerTimeoutMs,
  kMaxSends,
  kMaxWaiting,
  kNoAnswer,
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

  send = (tap, signal) =>
    new Promise((resolve, reject) => {
      this.requests.push({ tap, signal, resolve, reject });
    });

  answer(i, status, body) {
    this.requests[i].resolve({ status, body });
  }

  // Requests not yet aborted (at most one may be open at a time).
  get open() {
    return this.requests.filter((r) => !r.signal.aborted);
  }
}

function setUp(options = {}) {
  const clock = new FakeClock();
  const net = new FakeSend();
  const settled = [];
  const queue = new TapQueue({
    page: 'page-1',
    send: net.send,
    onSettled: (tap, result) => settled.push({ name: tap.name, seq: tap.seq, ...result }),
    timers: clock,
    ...options,
  });
  return { clock, net, settled, queue };
}

const seqs = (requests) => requests.map((r) => r.tap.seq);

describe('tap queue', () => {
  test('sends taps one at a time, in tap order, numbered from 1 with the page id', async () => {
    const { net, settled, queue } = setUp();
    queue.tap('L', 'F');
    queue.tap('L', 'L');
    queue.tap('R', 'EXEC');
    await settle();
    assert.equal(net.requests.length, 1, 'only the first tap goes before its answer');
    assert.deepEqual(net.requests[0].tap, { side: 'L', name: 'F', page: 'page-1', seq: 1 });
    assert.equal(queue.pending, 3);

    net.answer(0, 200, { ok: true, seq: 1 });
    await settle();
    assert.equal(net.requests.length, 2);
    assert.deepEqual(net.requests[1].tap, { side: 'L', name: 'L', page: 'page-1', seq: 2 });

    net.answer(1, 200, { ok: true, seq: 2 });
    await settle();
    assert.deepEqual(net.requests[2].tap, { side: 'R', name: 'EXEC', page: 'page-1', seq: 3 });
    net.answer(2, 200, { ok: true, seq: 3 });
    await settle();

    assert.deepEqual(settled, [
      { name: 'F', seq: 1, ok: true },
      { name: 'L', seq: 2, ok: true },
      { name: 'EXEC', seq: 3, ok: true },
    ]);
    assert.equal(queue.pending, 0);
    assert.equal(net.requests.length, 3);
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

  test('without an answer the tap is sent again every 2 s with the same number, then given up', async () => {
    const { clock, net, settled, queue } = setUp();
    queue.tap('L', 'EXEC');
    queue.tap('L', 'CLR');
    await settle();

    for (let send = 1; send <= kMaxSends; ++send) {
      assert.equal(net.requests.length, send, `sends before ${send * kAnswerTimeoutMs} ms`);
      assert.equal(net.open.length, 1, 'one request open at a time');
      await clock.advance(kAnswerTimeoutMs - 1);
      assert.equal(
        net.requests.length,
        send,
        `no new send before the ${kAnswerTimeoutMs} ms are up`,
      );
      assert.ok(!net.requests[send - 1].signal.aborted, 'the open send is not aborted early');
      await clock.advance(1);
      assert.ok(net.requests[send - 1].signal.aborted, `send ${send} aborted when its time was up`);
    }
    assert.deepEqual(
      seqs(net.requests.slice(0, kMaxSends)),
      Array(kMaxSends).fill(1),
      'every send of the first tap carries its number',
    );
    assert.deepEqual(settled, [{ name: 'EXEC', seq: 1, ok: false, why: kNoAnswer }]);
    assert.equal(net.requests.length, kMaxSends + 1, 'the next tap went after the last wait');
    assert.deepEqual(net.requests[kMaxSends].tap, {
      side: 'L',
      name: 'CLR',
      page: 'page-1',
      seq: 2,
    });
  });

  test('the answer to a later send settles the tap once; the late first answer is ignored', async () => {
    const { clock, net, settled, queue } = setUp();
    queue.tap('L', '7');
    queue.tap('L', '8');
    await settle();
    await clock.advance(kAnswerTimeoutMs);
    assert.deepEqual(seqs(net.requests), [1, 1]);
    net.answer(1, 200, { ok: true, seq: 1 });
    await settle();
    net.answer(0, 503, { ok: false, seq: 1, why: 'Simulator not connected' });
    await settle();
    assert.deepEqual(settled, [{ name: '7', seq: 1, ok: true }]);
    assert.deepEqual(seqs(net.requests), [1, 1, 2]);
    assert.equal(clock.armed, 1, "only the second tap's timer is left");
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
      assert.deepEqual(settled, [{ name: 'EXEC', seq: 1, ok: false, why: c.why }], c.name);
      assert.deepEqual(seqs(net.requests), [1, 2], `${c.name}: not sent again, next tap sent`);
      await clock.advance(kAnswerTimeoutMs * 10);
      net.answer(net.requests.length - 1, 200, { ok: true });
      await settle();
      assert.deepEqual(
        seqs(net.requests.filter((r) => r.tap.seq === 1)),
        [1],
        `${c.name}: the failed tap was sent once`,
      );
    }
  });

  test('an answer cut off on the way is no answer: the tap is sent again under its number', async () => {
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
      assert.equal(net.requests.length, 1, `${c.name}: not sent again before its 2 s`);
      await clock.advance(kAnswerTimeoutMs);
      assert.deepEqual(seqs(net.requests), [1, 1], `${c.name}: sent again under its number`);
      net.answer(1, 200, { ok: true, seq: 1 });
      await settle();
      assert.deepEqual(settled, [{ name: 'W', seq: 1, ok: true }], c.name);
    }
  });

  test('a request that fails at once is sent again when its 2 s are up, not sooner', async () => {
    const { clock, net, settled, queue } = setUp();
    queue.tap('L', 'A');
    await settle();
    net.requests[0].reject(new TypeError('Failed to fetch'));
    await settle();
    assert.equal(net.requests.length, 1);
    assert.deepEqual(settled, []);
    await clock.advance(kAnswerTimeoutMs);
    assert.deepEqual(seqs(net.requests), [1, 1]);
    net.answer(1, 200, { ok: true, seq: 1 });
    await settle();
    assert.deepEqual(settled, [{ name: 'A', seq: 1, ok: true }]);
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
      onSettled: (tap, result) => settled.push({ seq: tap.seq, ...result }),
      timers: clock,
    });
    queue.tap('L', 'B');
    await settle();
    assert.deepEqual(settled, []);
    await clock.advance(kAnswerTimeoutMs);
    assert.equal(calls, 2);
    assert.deepEqual(settled, [{ seq: 1, ok: true }]);
  });

  test('taps beyond the waiting limit are refused at once without a number', async () => {
    const { net, settled, queue } = setUp();
    for (let i = 0; i < kMaxWaiting + 1; ++i) assert.ok(queue.tap('L', 'A'), `tap ${i + 1} queued`);
    await settle();
    assert.equal(queue.pending, kMaxWaiting + 1, 'one on its way and the limit waiting');
    assert.equal(queue.tap('L', 'Z'), null);
    assert.deepEqual(settled, [{ name: 'Z', seq: 0, ok: false, why: kTooManyWaiting }]);
    net.answer(0, 200, { ok: true });
    await settle();
    assert.deepEqual(queue.tap('L', 'Y')?.seq, kMaxWaiting + 2, 'the refused tap took no number');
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
