// Taps on their way to the program: one request at a time, in tap order, each with this
// page's id, the tap's number and the tap's time on the program's clock. The program
// presses a tap at most once per number, and never once kTapDeadlineMs have passed since
// the finger; so the page gives a tap up at that time, and a tap it shows as not sent was
// never pressed. No DOM here: the page hands in fetch and its clocks, the tests fakes.

// The program presses no tap this long after the finger or later (its kMaxTapAgeMs): the
// page gives a tap up then. A key's answer comes within milliseconds on a home network.
export const kTapDeadlineMs = 2000;
// After its deadline a tap whose answer was lost is asked about again under its number: the
// program answers a tap it pressed as pressed, and refuses any other unpressed. Each ask
// waits this long for its answer...
export const kAnswerTimeoutMs = 2000;
// ...and there are this many: about 8 s from the finger to learn the tap's fate, long enough
// to ride out a Wi-Fi hiccup, short enough for the taps behind it.
export const kMaxAsks = 3;
// Before the deadline, a request that failed on the way, or whose answer was cut off, is
// sent again after this pause, so a missing program is not asked as fast as the network
// refuses.
export const kResendPauseMs = 250;
// Taps beyond this many waiting are refused at once.
export const kMaxWaiting = 64;
// The program's clock is reckoned from the time events of this long (ProgramClock).
export const kClockWindowMs = 10_000;

// Reasons shown when a tap got no answer from the program to show.
export const kNoAnswer = 'No answer from the program';
export const kTooManyWaiting = 'Too many taps waiting';
export const kNotReachable = 'Corvanel not reachable';

// A page id the program accepts (letters, digits, "-", "_"; at most 32 characters):
// 24 hex digits from `fillRandom(Uint8Array)`, e.g. crypto.getRandomValues, which,
// unlike crypto.randomUUID, works on a plain-HTTP page.
export function makePageId(fillRandom) {
  const bytes = new Uint8Array(12);
  fillRandom(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// The request path for one tap { side, name, page, seq, at }; at (the program's clock at
// the finger) is left out when it is not a number.
export function keyUrl({ side, name, page, seq, at }) {
  const query = { side, name, page, seq: String(seq) };
  if (Number.isFinite(at)) query.at = String(at);
  return `/cdu/key?${new URLSearchParams(query)}`;
}

// What an answer { status, body } means: { ok: true } for 200 with ok true, otherwise
// { ok: false, why } with the program's own reason, or the HTTP status when it gave none.
export function judgeAnswer({ status, body } = {}) {
  if (status === 200 && body?.ok === true) return { ok: true };
  const why = typeof body?.why === 'string' && body.why !== '' ? body.why : `HTTP ${status}`;
  return { ok: false, why };
}

// Whether an answer { status, body } came whole. Every answer of the program carries
// its JSON; an error status without it (another server, a proxy) still says something,
// but anything else without it was cut off on the way: a connection that breaks inside
// the answer's first line reaches the page as a made-up status (Chromium reads
// "HTTP/1.1 2" as status 2) and no body. Such a tap may have been pressed, so it is
// sent again under its number rather than reported as not sent.
export function isWholeAnswer({ status, body } = {}) {
  if (body !== null && typeof body === 'object' && typeof body.ok === 'boolean') return true;
  return Number.isInteger(status) && status >= 400 && status <= 599;
}

// The program's clock as the page reckons it from the stream's time events: each says the
// program's time when it left, so the program's time when it is heard is that or later, and
// the largest of (program's time - page's time) over the last kClockWindowMs maps a moment
// of the page's clock to a time the program had reached by then. A tap stamped with it
// therefore never looks younger to the program than it is. The page's clock must only move
// forward (performance.now()); one that stood still a while (a phone asleep) only makes
// the reckoning late until the next event.
export class ProgramClock {
  #heard = []; // { local, offset }, oldest first
  #windowMs;

  constructor({ windowMs = kClockWindowMs } = {}) {
    this.#windowMs = windowMs;
  }

  // A time event: the program's time `programMs`, heard at the page's `localMs`.
  heard(programMs, localMs) {
    if (!Number.isFinite(programMs) || !Number.isFinite(localMs)) return;
    this.#heard.push({ local: localMs, offset: programMs - localMs });
    while (localMs - this.#heard[0].local > this.#windowMs) this.#heard.shift();
  }

  // Nothing heard any more: a new stream, maybe to another program, starts afresh.
  forget() {
    this.#heard = [];
  }

  // The program's time at the page's `localMs` (whole milliseconds, rounded down), or null
  // while nothing has been heard.
  at(localMs) {
    if (this.#heard.length === 0) return null;
    const offset = Math.max(...this.#heard.map((h) => h.offset));
    return Math.max(0, Math.floor(localMs + offset));
  }
}

// The queue. Options:
//   page         this page's id (makePageId)
//   send         (tap, signal) => Promise<{ status, body }>; rejects when the request
//                failed on the way; should stop when `signal` aborts
//   programTime  (localMs, side) => the program's time at the page's localMs, as the stream
//                of CDU `side` tells it, or null when it is not known (ProgramClock.at):
//                the program is not heard from there
//   onSettled    (tap, result) => void, once per tap (the object tap() returned, for a
//                tap it queued). result as judgeAnswer; or
//                { ok: false, why: kNoAnswer, unsure: true } when no send and no ask got a
//                whole answer (isWholeAnswer): it may have been pressed before its deadline;
//                or, for a tap never sent (seq 0), { ok: false, why } with kNotReachable,
//                kTooManyWaiting, or kNoAnswer for one whose deadline passed while it
//                waited. Taps that were sent settle in tap order.
//   now          () => the page's clock in ms, only ever forward (default performance.now)
//   timers       { setTimeout, clearTimeout } (default: the global ones)
// A tap is { side, name, page, seq, at }; its number (seq, counting this page's sent taps
// from 1) and time (at) are set when it is first sent, and stay 0 and null for a tap never
// sent.
export class TapQueue {
  #page;
  #send;
  #programTime;
  #onSettled;
  #now;
  #timers;
  #deadlineMs;
  #answerTimeoutMs;
  #maxAsks;
  #resendPauseMs;
  #maxWaiting;
  #seq = 0;
  #waiting = []; // { tap, finger }, oldest first
  #waitTimer = 0;
  #busy = false;

  constructor({
    page,
    send,
    programTime,
    onSettled,
    now = () => performance.now(),
    timers = globalThis,
    deadlineMs = kTapDeadlineMs,
    answerTimeoutMs = kAnswerTimeoutMs,
    maxAsks = kMaxAsks,
    resendPauseMs = kResendPauseMs,
    maxWaiting = kMaxWaiting,
  }) {
    this.#page = page;
    this.#send = send;
    this.#programTime = programTime;
    this.#onSettled = onSettled;
    this.#now = now;
    this.#timers = timers;
    this.#deadlineMs = deadlineMs;
    this.#answerTimeoutMs = answerTimeoutMs;
    this.#maxAsks = maxAsks;
    this.#resendPauseMs = resendPauseMs;
    this.#maxWaiting = maxWaiting;
  }

  // Taps still to settle, the one on its way included.
  get pending() {
    return this.#waiting.length + (this.#busy ? 1 : 0);
  }

  // Queues a tap of key `name` on CDU `side`, made now. Returns the tap; or null when it
  // was refused at once (then onSettled has been told, with a tap of seq 0): the program is
  // not heard from, or too many wait.
  tap(side, name) {
    const finger = this.#now();
    const tap = { side, name, page: this.#page, seq: 0, at: null };
    let why = '';
    if (this.#programTime(finger, side) === null) why = kNotReachable;
    else if (this.#waiting.length >= this.#maxWaiting) why = kTooManyWaiting;
    if (why) {
      this.#unsent(tap, why);
      return null;
    }
    this.#waiting.push({ tap, finger });
    this.#next();
    this.#watchWaiting();
    return tap;
  }

  #unsent(tap, why) {
    Object.freeze(tap);
    this.#onSettled(tap, { ok: false, why });
  }

  // Sends the first waiting tap that may still go; those whose deadline has passed, or
  // whose time is not known any more, are settled as not sent.
  #next() {
    while (!this.#busy && this.#waiting.length > 0) {
      const { tap, finger } = this.#waiting.shift();
      const at = this.#programTime(finger, tap.side);
      if (at === null) {
        this.#unsent(tap, kNotReachable);
      } else if (this.#now() >= finger + this.#deadlineMs) {
        this.#unsent(tap, kNoAnswer);
      } else {
        this.#busy = true;
        tap.seq = ++this.#seq;
        tap.at = at;
        this.#sendUntilDeadline(Object.freeze(tap), finger + this.#deadlineMs);
      }
    }
  }

  // One timer for the oldest waiting tap's deadline: taps stuck behind one whose answer is
  // slow are told at their own deadline, not when the queue reaches them.
  #watchWaiting() {
    this.#timers.clearTimeout(this.#waitTimer);
    this.#waitTimer = 0;
    if (this.#waiting.length === 0) return;
    const delay = Math.max(0, this.#waiting[0].finger + this.#deadlineMs - this.#now());
    this.#waitTimer = this.#timers.setTimeout(() => {
      this.#waitTimer = 0;
      const now = this.#now();
      const expired = [];
      while (this.#waiting.length > 0 && now >= this.#waiting[0].finger + this.#deadlineMs)
        expired.push(this.#waiting.shift());
      this.#watchWaiting();
      for (const { tap } of expired) this.#unsent(tap, kNoAnswer);
    }, delay);
  }

  #settle(tap, result) {
    this.#busy = false;
    try {
      this.#onSettled(tap, result);
    } finally {
      this.#next();
      this.#watchWaiting();
    }
  }

  // One request for `tap`: resolves with the answer when it came whole, else with null.
  #request(tap, signal) {
    let sent;
    try {
      sent = Promise.resolve(this.#send(tap, signal));
    } catch (error) {
      sent = Promise.reject(error);
    }
    return sent.then(
      (answer) => (isWholeAnswer(answer) ? answer : null),
      () => null,
    );
  }

  // Until `deadline` (the page's clock): the tap goes, and goes again kResendPauseMs after a
  // request that failed or whose answer was cut off. The first whole answer settles it; at
  // the deadline the open request is aborted and the asking begins.
  #sendUntilDeadline(tap, deadline) {
    let over = false;
    let controller = null;
    let pause = 0;
    const timer = this.#timers.setTimeout(
      () => {
        over = true;
        controller.abort();
        this.#timers.clearTimeout(pause);
        this.#ask(tap, 1);
      },
      Math.max(0, deadline - this.#now()),
    );
    const attempt = () => {
      controller = new AbortController();
      this.#request(tap, controller.signal).then((answer) => {
        if (over) return;
        if (answer) {
          over = true;
          this.#timers.clearTimeout(timer);
          this.#settle(tap, judgeAnswer(answer));
        } else if (this.#now() + this.#resendPauseMs < deadline) {
          pause = this.#timers.setTimeout(attempt, this.#resendPauseMs);
        }
      });
    };
    attempt();
  }

  // After the deadline: ask number `asks` about the tap, under its number and time. The
  // program can no longer press it, so the answer is its fate. A request that fails at once
  // waits for its timer all the same.
  #ask(tap, asks) {
    const controller = new AbortController();
    let over = false;
    const timer = this.#timers.setTimeout(() => {
      over = true;
      controller.abort();
      if (asks < this.#maxAsks) this.#ask(tap, asks + 1);
      else this.#settle(tap, { ok: false, why: kNoAnswer, unsure: true });
    }, this.#answerTimeoutMs);
    this.#request(tap, controller.signal).then((answer) => {
      if (over || !answer) return;
      over = true;
      this.#timers.clearTimeout(timer);
      this.#settle(tap, judgeAnswer(answer));
    });
  }
}
