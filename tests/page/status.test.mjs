// What the status strip says, and the settings and side the page keeps.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  chooseSides,
  chooseView,
  loadSettings,
  parseSides,
  rememberSides,
  rememberView,
  saveSettings,
  sidesParam,
} from '../../page/cdu/settings.mjs';
import { describeStatus, failureText } from '../../page/cdu/status.mjs';

const screen = (link, powered = true, via = 'library', simulator = '', setup = []) => ({
  side: 'L',
  link,
  simulator,
  via,
  powered,
  seq: 1,
  lines: [],
  lights: { exec: false, msg: false, fail: false, ofst: false, call: false },
  setup,
});

// What the program says to turn on for the right CDU in the current simulator's 737.
const kSetup = [
  "Turn on the CDU broadcast in 737_Options.ini (the 737's work folder, pmdg-aircraft-73x\\work):",
  '[SDK]',
  'EnableDataBroadcast=1',
  'EnableCDUBroadcast.1=1',
  'Then restart the simulator.',
];

describe('status strip', () => {
  test('says whether the program is heard and how its simulator link is', () => {
    const cases = [
      {
        name: 'before the first screen',
        state: { reachable: null, screen: null },
        want: { program: { text: 'Connecting…', level: 'wait' }, simulator: null, hint: '' },
      },
      {
        name: 'stream open, no screen yet',
        state: { reachable: true, screen: null },
        want: { program: { text: 'Connecting…', level: 'wait' }, simulator: null, hint: '' },
      },
      {
        name: 'stream broken',
        state: { reachable: false, screen: screen('connected') },
        want: {
          program: { text: 'Corvanel not reachable', level: 'bad' },
          simulator: null,
          hint: 'Reconnecting by itself: is Corvanel still running?',
        },
      },
      {
        name: 'connected and powered',
        state: { reachable: true, screen: screen('connected') },
        want: {
          program: { text: 'Corvanel', level: 'ok' },
          simulator: { text: 'Simulator connected', level: 'ok' },
          hint: '',
        },
      },
      {
        name: 'connected, CDU off',
        state: { reachable: true, screen: screen('connected', false) },
        want: {
          program: { text: 'Corvanel', level: 'ok' },
          simulator: { text: 'Simulator connected', level: 'ok' },
          hint: 'The CDU has no power',
        },
      },
      {
        name: 'simulator not running',
        state: { reachable: true, screen: screen('not-running', false) },
        want: {
          program: { text: 'Corvanel', level: 'ok' },
          simulator: { text: 'Simulator not running', level: 'warn' },
          hint: 'Start the flight simulator on the PC that runs Corvanel',
        },
      },
      {
        name: 'no client library',
        state: { reachable: true, screen: screen('no-library', false) },
        want: {
          program: { text: 'Corvanel', level: 'ok' },
          simulator: { text: 'No simulator library', level: 'warn' },
          hint: "Corvanel could not load the simulator's client library",
        },
      },
      {
        name: 'no screen broadcast',
        state: { reachable: true, screen: screen('no-screen', false) },
        want: {
          program: { text: 'Corvanel', level: 'ok' },
          simulator: { text: 'No CDU screen', level: 'warn' },
          hint: "Turn on the CDU broadcast in the 737's options file",
        },
      },
      {
        name: 'a state this page does not know',
        state: { reachable: true, screen: screen('paused') },
        want: {
          program: { text: 'Corvanel', level: 'ok' },
          simulator: { text: 'Simulator: paused', level: 'warn' },
          hint: '',
        },
      },
      {
        name: 'no state at all',
        state: { reachable: true, screen: screen('') },
        want: {
          program: { text: 'Corvanel', level: 'ok' },
          simulator: { text: 'Simulator: unknown', level: 'warn' },
          hint: '',
        },
      },
      {
        name: 'not running, reached over the network',
        state: { reachable: true, screen: screen('not-running', false, 'network') },
        want: {
          program: { text: 'Corvanel', level: 'ok' },
          simulator: { text: 'Simulator not running', level: 'warn' },
          hint: "Start the flight simulator, and let its SimConnect take network clients (see Corvanel's README)",
        },
      },
      {
        name: "not running, looked for on this PC's pipe: the same PC's hint, not the network's",
        state: { reachable: true, screen: screen('not-running', false, 'pipe') },
        want: {
          program: { text: 'Corvanel', level: 'ok' },
          simulator: { text: 'Simulator not running', level: 'warn' },
          hint: 'Start the flight simulator on the PC that runs Corvanel',
        },
      },
      {
        name: 'no screen over the network: the broadcast hint as ever',
        state: { reachable: true, screen: screen('no-screen', false, 'network') },
        want: {
          program: { text: 'Corvanel', level: 'ok' },
          simulator: { text: 'No CDU screen', level: 'warn' },
          hint: "Turn on the CDU broadcast in the 737's options file",
        },
      },
      {
        name: 'not running with the stand-in',
        state: { reachable: true, screen: screen('not-running', false, 'stand-in') },
        want: {
          program: { text: 'Corvanel', level: 'ok' },
          simulator: { text: 'Simulator not running', level: 'warn' },
          hint: 'Start the flight simulator on the PC that runs Corvanel',
        },
      },
      {
        name: 'a state named like an object member',
        state: { reachable: true, screen: screen('toString') },
        want: {
          program: { text: 'Corvanel', level: 'ok' },
          simulator: { text: 'Simulator: toString', level: 'warn' },
          hint: '',
        },
      },
      {
        name: 'connected: the simulator named as it answered',
        state: { reachable: true, screen: screen('connected', true, 'library', 'KittyHawk') },
        want: {
          program: { text: 'Corvanel', level: 'ok' },
          simulator: { text: 'Connected to KittyHawk', level: 'ok' },
          hint: '',
        },
      },
      {
        name: 'connected to the stand-in, CDU off',
        state: {
          reachable: true,
          screen: screen('connected', false, 'stand-in', 'Corvanel stand-in'),
        },
        want: {
          program: { text: 'Corvanel', level: 'ok' },
          simulator: { text: 'Connected to Corvanel stand-in', level: 'ok' },
          hint: 'The CDU has no power',
        },
      },
      {
        name: 'no screen: what that simulator needs, as one line and as lines',
        state: {
          reachable: true,
          screen: screen('no-screen', false, 'library', 'KittyHawk', kSetup),
        },
        want: {
          program: { text: 'Corvanel', level: 'ok' },
          simulator: { text: 'No CDU screen', level: 'warn' },
          hint: kSetup.join(' '),
          setup: kSetup,
        },
      },
      {
        name: 'what to turn on is shown only while no screen comes',
        state: {
          reachable: true,
          screen: screen('not-running', false, 'library', '', kSetup),
        },
        want: {
          program: { text: 'Corvanel', level: 'ok' },
          simulator: { text: 'Simulator not running', level: 'warn' },
          hint: 'Start the flight simulator on the PC that runs Corvanel',
        },
      },
      {
        name: 'nor while the program is not heard',
        state: { reachable: false, screen: screen('no-screen', false, 'library', 'X', kSetup) },
        want: {
          program: { text: 'Corvanel not reachable', level: 'bad' },
          simulator: null,
          hint: 'Reconnecting by itself: is Corvanel still running?',
        },
      },
    ];
    for (const c of cases)
      assert.deepEqual(describeStatus(c.state), { setup: [], ...c.want }, c.name);
  });

  test('names the failed key as labelled, and why; a tap of unknown fate is not confirmed', () => {
    const cases = [
      ['EXEC', 'Simulator not connected', false, 'Not sent: EXEC — Simulator not connected'],
      ['L3', 'Unknown key', false, 'Not sent: LSK 3L — Unknown key'],
      [
        'PLUS_MINUS',
        'No answer from the program',
        false,
        'Not sent: +/- — No answer from the program',
      ],
      ['SPACE', 'HTTP 500', false, 'Not sent: SP — HTTP 500'],
      ['R6', 'Corvanel not reachable', false, 'Not sent: LSK 6R — Corvanel not reachable'],
      [
        'EXEC',
        'No answer from the program',
        true,
        'Not confirmed: EXEC — No answer from the program',
      ],
    ];
    for (const [name, why, unsure, text] of cases)
      assert.equal(failureText(name, why, unsure), text, `${name} ${unsure}`);
    assert.equal(failureText('A', 'Busy'), 'Not sent: A — Busy', 'sure unless told');
  });
});

// localStorage's interface over a Map; `broken` makes every call throw, as some
// private-browsing modes do.
class FakeStorage {
  map = new Map();
  constructor(entries = {}, broken = false) {
    for (const [k, v] of Object.entries(entries)) this.map.set(k, v);
    this.broken = broken;
  }
  getItem(key) {
    if (this.broken) throw new Error('SecurityError');
    return this.map.has(key) ? this.map.get(key) : null;
  }
  setItem(key, value) {
    if (this.broken) throw new Error('QuotaExceededError');
    this.map.set(key, String(value));
  }
}

describe('settings', () => {
  test('vibration is on by default where the device vibrates, the click off', () => {
    const cases = [
      {
        name: 'fresh, can vibrate',
        storage: new FakeStorage(),
        canVibrate: true,
        want: { vibrate: true, click: false },
      },
      {
        name: 'fresh, cannot vibrate',
        storage: new FakeStorage(),
        canVibrate: false,
        want: { vibrate: false, click: false },
      },
      {
        name: 'no storage',
        storage: null,
        canVibrate: true,
        want: { vibrate: true, click: false },
      },
      {
        name: 'storage throws',
        storage: new FakeStorage({}, true),
        canVibrate: true,
        want: { vibrate: true, click: false },
      },
      {
        name: 'turned around',
        storage: new FakeStorage({ 'corvanel.cdu.vibrate': '0', 'corvanel.cdu.click': '1' }),
        canVibrate: true,
        want: { vibrate: false, click: true },
      },
      {
        name: 'kept on, cannot vibrate',
        storage: new FakeStorage({ 'corvanel.cdu.vibrate': '1' }),
        canVibrate: false,
        want: { vibrate: false, click: false },
      },
    ];
    // The settings these cases leave alone keep their defaults.
    const others = { awake: true, night: false, brightness: 0 };
    for (const c of cases)
      assert.deepEqual(
        loadSettings(c.storage, { canVibrate: c.canVibrate }),
        { ...others, ...c.want },
        c.name,
      );
  });

  test('the screen is kept awake unless turned off; night and the knob are kept as chosen', () => {
    const cases = [
      ['fresh', {}, { awake: true, night: false, brightness: 0 }],
      [
        'all chosen',
        { 'corvanel.cdu.awake': '0', 'corvanel.cdu.night': '1', 'corvanel.cdu.brightness': '4' },
        { awake: false, night: true, brightness: 4 },
      ],
      ['knob past its travel', { 'corvanel.cdu.brightness': '7' }, { brightness: 0 }],
      ['knob not a step', { 'corvanel.cdu.brightness': '2.5' }, { brightness: 0 }],
      ['knob negative', { 'corvanel.cdu.brightness': '-1' }, { brightness: 0 }],
      ['knob at its dimmest', { 'corvanel.cdu.brightness': '6' }, { brightness: 6 }],
      ['night nonsense', { 'corvanel.cdu.night': 'yes' }, { night: false }],
    ];
    for (const [name, entries, want] of cases) {
      const got = loadSettings(new FakeStorage(entries), { canVibrate: true });
      for (const [key, value] of Object.entries(want))
        assert.equal(got[key], value, `${name}: ${key}`);
    }
  });

  test('what is saved is loaded again', () => {
    for (const settings of [
      { vibrate: false, click: true, awake: true, night: false, brightness: 0 },
      { vibrate: true, click: false, awake: false, night: true, brightness: 6 },
      { vibrate: false, click: false, awake: true, night: true, brightness: 3 },
    ]) {
      const storage = new FakeStorage();
      saveSettings(storage, settings);
      assert.deepEqual(loadSettings(storage, { canVibrate: true }), settings);
    }
    assert.doesNotThrow(() =>
      saveSettings(new FakeStorage({}, true), { vibrate: true, click: true }),
    );
    assert.doesNotThrow(() => saveSettings(null, { vibrate: true, click: true }));
  });

  test('the sides come from the address, else from the last choice, else L', () => {
    const kept = (side) => new FakeStorage({ 'corvanel.cdu.side': side });
    const cases = [
      ['no address side, nothing kept', '', new FakeStorage(), ['L']],
      ['?side=R', '?side=R', new FakeStorage(), ['R']],
      ['?side=r', '?side=r', new FakeStorage(), ['R']],
      ['?side=L over a kept R', '?side=L', kept('R'), ['L']],
      ['kept R', '', kept('R'), ['R']],
      ['kept nonsense', '', kept('X'), ['L']],
      ['address nonsense, kept R', '?side=middle', kept('R'), ['R']],
      ['other parameters only', '?x=1&y=R', new FakeStorage(), ['L']],
      ['storage throws', '', new FakeStorage({}, true), ['L']],
      ['no storage, ?side=R', '?side=R', null, ['R']],
      ['?side=both', '?side=both', kept('R'), ['L', 'R']],
      ['?side=BOTH', '?side=BOTH', new FakeStorage(), ['L', 'R']],
      ['?side=R,L in cockpit order', '?side=R,L', new FakeStorage(), ['L', 'R']],
      ['?side=L,L once', '?side=L,L', new FakeStorage(), ['L']],
      ['?side=L,X names one it does not know', '?side=L,X', kept('R'), ['R']],
      ['?side= empty', '?side=', kept('both'), ['L', 'R']],
      ['kept both', '', kept('both'), ['L', 'R']],
    ];
    for (const [name, search, storage, sides] of cases)
      assert.deepEqual(chooseSides(search, storage), sides, name);
  });

  test('sides written for the address are read back as the same sides', () => {
    for (const sides of [['L'], ['R'], ['L', 'R']]) {
      assert.deepEqual(parseSides(sidesParam(sides)), sides, sidesParam(sides));
    }
    assert.equal(sidesParam(['L', 'R']), 'both');
    for (const value of [null, undefined, 3, '', ',', 'L;R', 'centre']) {
      assert.equal(parseSides(value), null, String(value));
    }
  });

  test('remembered sides are chosen next time', () => {
    const storage = new FakeStorage();
    rememberSides(storage, ['R']);
    assert.deepEqual(chooseSides('', storage), ['R']);
    rememberSides(storage, ['L']);
    assert.deepEqual(chooseSides('', storage), ['L']);
    rememberSides(storage, ['L', 'R']);
    assert.deepEqual(chooseSides('', storage), ['L', 'R']);
    assert.doesNotThrow(() => rememberSides(new FakeStorage({}, true), ['R']));
  });

  test('the view comes from the address, else from the last choice, else the whole unit', () => {
    const kept = (view) => new FakeStorage({ 'corvanel.cdu.view': view });
    const cases = [
      ['nothing', '', new FakeStorage(), 'unit'],
      ['?view=screen', '?view=screen', new FakeStorage(), 'screen'],
      ['?view=Screen', '?view=Screen', new FakeStorage(), 'screen'],
      ['?view=unit over a kept screen', '?view=unit', kept('screen'), 'unit'],
      ['kept screen', '', kept('screen'), 'screen'],
      ['address nonsense, kept screen', '?view=big', kept('screen'), 'screen'],
      ['kept nonsense', '', kept('big'), 'unit'],
      ['storage throws', '', new FakeStorage({}, true), 'unit'],
    ];
    for (const [name, search, storage, view] of cases)
      assert.equal(chooseView(search, storage), view, name);
    const storage = new FakeStorage();
    rememberView(storage, 'screen');
    assert.equal(chooseView('', storage), 'screen');
    assert.doesNotThrow(() => rememberView(null, 'screen'));
  });
});
