// CLR held: CLR taps, one at a time, until the scratchpad the page sees is empty.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { kClearStepMs, kMaxClearTaps, ScratchpadClear } from '../../page/cdu/clear.mjs';

// A CDU whose scratchpad loses its last character (or a whole message) for each CLR once its
// tap is pressed, a tap queue that answers as told, and timers run by hand.
function rig({ text = 'KSEA/KLAX', answer = () => ({ ok: true }), messages = [] } = {}) {
  const state = {
    text,
    messages: [...messages],
    taps: [],
    done: [],
    timers: new Map(),
    nextTimer: 1,
  };
  const timers = {
    setTimeout(fn, ms) {
      const id = state.nextTimer++;
      state.timers.set(id, { fn, ms });
      return id;
    },
    clearTimeout(id) {
      state.timers.delete(id);
    },
  };
  const clear = new ScratchpadClear({
    sendClear: () => {
      const tap = { name: 'CLR', seq: state.taps.length + 1 };
      state.taps.push(tap);
      return tap;
    },
    scratchpad: () => (state.messages.length ? state.messages[0] : state.text),
    onDone: (why) => state.done.push(why),
    timers,
  });
  // Answers the last tap; if it was pressed, the CDU clears and a screen shows it.
  state.answer = ({ screenFirst = false } = {}) => {
    const tap = state.taps.at(-1);
    const result = answer(tap);
    const press = () => {
      if (state.messages.length) state.messages.shift();
      else state.text = state.text.slice(0, -1);
      clear.screen();
    };
    if (result.ok && screenFirst) press();
    clear.settled(tap, result);
    if (result.ok && !screenFirst) press();
  };
  state.fireTimers = () => {
    const due = [...state.timers.values()];
    state.timers.clear();
    for (const t of due) t.fn();
  };
  return { clear, state };
}

describe('CLR held', () => {
  test('clears the scratchpad a CLR at a time, the next only after the last shows', () => {
    for (const screenFirst of [false, true]) {
      const { clear, state } = rig({ text: 'FL350' });
      clear.start();
      for (let i = 0; i < 5; ++i) {
        assert.equal(state.taps.length, i + 1, `one CLR on its way (${screenFirst})`);
        state.answer({ screenFirst });
      }
      assert.equal(state.text, '');
      assert.equal(state.taps.length, 5, 'no CLR on an empty scratchpad');
      assert.deepEqual(state.done, ['empty']);
      assert.equal(clear.active, false);
      assert.equal(state.timers.size, 0, 'no timer left');
    }
  });

  test('a message goes with one CLR, then what it stood in front of', () => {
    const { clear, state } = rig({ text: 'AB', messages: ['NOT IN DATA BASE'] });
    clear.start();
    while (clear.active) state.answer();
    assert.equal(state.taps.length, 3);
    assert.deepEqual(state.done, ['empty']);
  });

  test('an empty scratchpad sends nothing', () => {
    const { clear, state } = rig({ text: '' });
    clear.start();
    assert.deepEqual([state.taps.length, state.done], [0, ['empty']]);
  });

  test(`sends at most ${kMaxClearTaps} CLR for one hold`, () => {
    const { clear, state } = rig({ text: 'X'.repeat(40) });
    clear.start();
    while (clear.active) state.answer();
    assert.equal(state.taps.length, kMaxClearTaps);
    assert.deepEqual(state.done, ['limit']);
  });

  test('stops at a CLR that was not pressed, or that the screen never shows', () => {
    const refused = rig({ answer: () => ({ ok: false, why: 'Simulator not connected' }) });
    refused.clear.start();
    refused.state.answer();
    assert.deepEqual([refused.state.taps.length, refused.state.done], [1, ['failed']]);

    const stuck = rig({ text: 'ABC' });
    stuck.clear.start();
    stuck.clear.settled(stuck.state.taps[0], { ok: true }); // pressed, but no screen follows
    assert.deepEqual(
      [...stuck.state.timers.values()].map((t) => t.ms),
      [kClearStepMs],
    );
    stuck.clear.screen(); // a screen with the same scratchpad changes nothing
    assert.equal(stuck.state.taps.length, 1);
    stuck.state.fireTimers();
    assert.deepEqual(stuck.state.done, ['stuck']);
    assert.equal(stuck.state.taps.length, 1);
  });

  test('ignores other taps, a second start and a refused queue; stop ends it', () => {
    const { clear, state } = rig({ text: 'ABC' });
    clear.start();
    clear.start();
    assert.equal(state.taps.length, 1, 'a second start while clearing sends nothing');
    clear.settled({ name: 'A', seq: 99 }, { ok: true });
    state.text = 'AB';
    clear.screen();
    assert.equal(state.taps.length, 1, 'another tap settling does not count');
    clear.stop();
    assert.deepEqual(state.done, ['stopped']);
    clear.stop();
    assert.deepEqual(state.done, ['stopped'], 'once');

    const full = new ScratchpadClear({
      sendClear: () => null,
      scratchpad: () => 'AB',
      onDone: (why) => state.done.push(why),
    });
    full.start();
    assert.deepEqual(state.done.at(-1), 'refused');
    assert.equal(full.sent, 0);
  });
});
