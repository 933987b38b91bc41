// CLR held: on the unit a CLR held for about a second clears the whole scratchpad. The
// add-ons take a CLR only as one press and release (no source shows them clearing the
// scratchpad for a press held through the simulator), so the page sends CLR taps, one at
// a time, each an ordinary tap that is pressed exactly once, until the scratchpad it sees
// is empty. No DOM here: the page hands in its tap queue and its screen.

// How long CLR is held before the whole scratchpad goes: about a second, as on the unit.
export const kClearHoldMs = 1000;
// At most this many CLR taps for one hold: 24 characters, and one more for a message in
// front of them.
export const kMaxClearTaps = 25;
// After a CLR was answered, how long to wait for the screen that shows it. A screen that
// does not change in that time (nothing left that CLR clears, or no screen coming) ends it.
export const kClearStepMs = 1500;

// Why a clear ended: 'empty' (done), 'limit' (kMaxClearTaps sent), 'failed' (a CLR was not
// pressed), 'refused' (the queue took no tap), 'stuck' (the screen stopped changing),
// 'stopped' (stop() was called).
//
// Options:
//   sendClear   () => tap | null: queues one CLR tap (TapQueue.tap), null when refused
//   scratchpad  () => string: the scratchpad's text as the page now shows it
//   onDone      (why) => void, once per clear
//   timers      { setTimeout, clearTimeout } (default: the global ones)
export class ScratchpadClear {
  #sendClear;
  #scratchpad;
  #onDone;
  #timers;
  #active = false;
  #sent = 0;
  #pending = null;
  #answered = false;
  #before = '';
  #timer = 0;

  constructor({ sendClear, scratchpad, onDone = () => {}, timers = globalThis }) {
    this.#sendClear = sendClear;
    this.#scratchpad = scratchpad;
    this.#onDone = onDone;
    this.#timers = timers;
  }

  get active() {
    return this.#active;
  }

  // CLR taps this clear has sent.
  get sent() {
    return this.#sent;
  }

  // Starts clearing (CLR has been held long enough); does nothing while a clear runs.
  start() {
    if (this.#active) return;
    this.#active = true;
    this.#sent = 0;
    this.#step();
  }

  stop() {
    if (this.#active) this.#finish('stopped');
  }

  // Every settled tap of the page, as TapQueue's onSettled has it.
  settled(tap, result) {
    if (!this.#active || tap !== this.#pending) return;
    if (!result.ok) {
      this.#finish('failed');
      return;
    }
    this.#answered = true;
    this.#timer = this.#timers.setTimeout(() => this.#finish('stuck'), kClearStepMs);
    this.#check();
  }

  // A new screen came.
  screen() {
    if (this.#active && this.#pending) this.#check();
  }

  #step() {
    const text = this.#scratchpad();
    if (text === '') return this.#finish('empty');
    if (this.#sent >= kMaxClearTaps) return this.#finish('limit');
    this.#before = text;
    this.#answered = false;
    this.#pending = this.#sendClear();
    if (!this.#pending) return this.#finish('refused');
    this.#sent += 1;
  }

  // The next CLR goes once the last one was pressed and the screen shows its effect.
  #check() {
    if (!this.#answered || this.#scratchpad() === this.#before) return;
    this.#timers.clearTimeout(this.#timer);
    this.#pending = null;
    this.#step();
  }

  #finish(why) {
    this.#timers.clearTimeout(this.#timer);
    this.#active = false;
    this.#pending = null;
    this.#onDone(why);
  }
}
