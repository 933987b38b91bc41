// Taps on their way to the program: one request at a time, in tap order, each with this
// page's id and the tap's number, so that a tap sent again after a lost answer is pressed
// only once. No DOM here: the page hands in fetch, the tests a fake.

// A key's answer comes within milliseconds on a home network; one that has not come in
// two seconds was lost on the way there or back.
export const kAnswerTimeoutMs = 2000;
// The first send and up to three more with the same number: about 8 s before giving up,
// long enough to ride out a Wi-Fi hiccup, short enough for the taps behind it.
export const kMaxSends = 4;
// Taps beyond this many waiting are refused at once rather than queued for minutes
// behind a program that does not answer.
export const kMaxWaiting = 64;

// Reasons shown when a tap got no answer from the program to show.
export const kNoAnswer = 'No answer from the program';
export const kTooManyWaiting = 'Too many taps waiting';

// A page id the program accepts (letters, digits, "-", "_"; at most 32 characters):
// 24 hex digits from `fillRandom(Uint8Array)`, e.g. crypto.getRandomValues, which,
// unlike crypto.randomUUID, works on a plain-HTTP page.
export function makePageId(fillRandom) {
  const bytes = new Uint8Array(12);
  fillRandom(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// The request path for one tap { side, name, page, seq }.
export function keyUrl({ side, name, page, seq }) {
  return `/cdu/key?${new URLSearchParams({ side, name, page, seq: String(seq) })}`;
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

// The queue. Options:
//   page       this page's id (makePageId)
//   send       (tap, signal) => Promise<{ status, body }>; rejects when the request
//              failed on the way; should stop when `signal` aborts
//   onSettled  (tap, result) => void, once per tap, in tap order; result as judgeAnswer,
//              or { ok: false, why: kNoAnswer } after kMaxSends sends without a whole
//              answer (isWholeAnswer)
//   timers     { setTimeout, clearTimeout } (default: the global ones)
// A tap's number (seq) counts this page's accepted taps from 1.
export class TapQueue {
  #page;
  #send;
  #onSettled;
  #timers;
  #answerTimeoutMs;
  #maxSends;
  #maxWaiting;
  #seq = 0;
  #waiting = [];
  #busy = false;

  constructor({
    page,
    send,
    onSettled,
    timers = globalThis,
    answerTimeoutMs = kAnswerTimeoutMs,
    maxSends = kMaxSends,
    maxWaiting = kMaxWaiting,
  }) {
    this.#page = page;
    this.#send = send;
    this.#onSettled = onSettled;
    this.#timers = timers;
    this.#answerTimeoutMs = answerTimeoutMs;
    this.#maxSends = maxSends;
    this.#maxWaiting = maxWaiting;
  }

  // Taps still to settle, the one on its way included.
  get pending() {
    return this.#waiting.length + (this.#busy ? 1 : 0);
  }

  // Queues a tap of key `name` on CDU `side`; returns the tap { side, name, page, seq },
  // or null when too many wait (then onSettled has been told, with seq 0).
  tap(side, name) {
    if (this.#waiting.length >= this.#maxWaiting) {
      this.#onSettled(
        { side, name, page: this.#page, seq: 0 },
        { ok: false, why: kTooManyWaiting },
      );
      return null;
    }
    const tap = Object.freeze({ side, name, page: this.#page, seq: ++this.#seq });
    this.#waiting.push(tap);
    this.#next();
    return tap;
  }

  #next() {
    if (this.#busy || this.#waiting.length === 0) return;
    this.#busy = true;
    this.#attempt(this.#waiting.shift(), 1);
  }

  #settle(tap, result) {
    this.#busy = false;
    try {
      this.#onSettled(tap, result);
    } finally {
      this.#next();
    }
  }

  // One send of `tap`. Whatever ends first decides: the answer settles the tap; the
  // timer aborts this send and sends again, or gives up after the last one. A request
  // that fails at once (the program is down) or whose answer was cut off waits for its
  // timer all the same, so a missing program is asked every two seconds, not as fast
  // as the network refuses.
  #attempt(tap, sends) {
    const controller = new AbortController();
    let over = false;
    const timer = this.#timers.setTimeout(() => {
      over = true;
      controller.abort();
      if (sends < this.#maxSends) this.#attempt(tap, sends + 1);
      else this.#settle(tap, { ok: false, why: kNoAnswer });
    }, this.#answerTimeoutMs);
    let sent;
    try {
      sent = Promise.resolve(this.#send(tap, controller.signal));
    } catch (error) {
      sent = Promise.reject(error);
    }
    sent.then(
      (answer) => {
        if (over || !isWholeAnswer(answer)) return;
        over = true;
        this.#timers.clearTimeout(timer);
        this.#settle(tap, judgeAnswer(answer));
      },
      () => {},
    );
  }
}
