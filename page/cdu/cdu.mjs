// The CDU page's DOM side: one unit per CDU shown (the page's first, or both side by side),
// each drawing the screens that come over its /cdu/events and keeping its status strip;
// taps, screen lines, the knob and keyboard keys go through one tap queue; the settings,
// the night look and keeping the screen awake are the page's. The logic lives in the
// modules it imports; this one only wires it up.

import { KeepAwake } from './awake.mjs';
import { kClearHoldMs, ScratchpadClear } from './clear.mjs';
import { keyForKeyboard, keyboardTable } from './keys.mjs';
import {
  angleAt,
  kDegreesPerStep,
  kScreenLevels,
  stepsBetween,
  tapTurn,
  turnKnob,
} from './knob.mjs';
import {
  lightsShown,
  lineKeyForRow,
  parseScreen,
  rowText,
  screenRows,
  scratchpadText,
  kRows,
} from './screen.mjs';
import { ProgramClock, TapQueue, keyUrl, makePageId } from './taps.mjs';
import { describeStatus, failureText } from './status.mjs';
import {
  chooseSides,
  chooseView,
  loadSettings,
  parseSides,
  rememberSides,
  rememberView,
  saveSettings,
  sidesParam,
} from './settings.mjs';

// How long a key whose tap was not sent stays red.
const kFailedMarkMs = 1500;
// How long a key pressed on the keyboard looks pressed.
const kKeyboardPressMs = 120;
// After this long the strip's failure line turns grey: still there, no longer news.
const kFailureFadeMs = 10_000;
// When the browser gives the stream up for good (an answer that is not an event
// stream, e.g. while the program restarts), the page opens a new one after this long.
const kReopenMs = 2000;
// The program sends its time every second; a stream that brings nothing for this long is
// taken as lost (a program that stalled, a Wi-Fi that dropped, neither of which closes the
// connection): the unit says so, takes no taps, and opens a new stream.
const kSilenceMs = 4000;
// A page hidden for longer than this may hold a stream that died unnoticed (a phone
// asleep on Wi-Fi); it opens a fresh one when it is shown again.
const kHiddenReopenMs = 5000;
// How long the vibration of a tap lasts.
const kVibrateMs = 12;

const kSideNames = { L: 'CAPT', R: 'F/O' };

const $ = (id) => document.getElementById(id);

const storage = (() => {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
})();
const canVibrate = typeof navigator.vibrate === 'function';
const settings = loadSettings(storage, { canVibrate });
const sides = chooseSides(location.search, storage);
const view = chooseView(location.search, storage);
const root = document.documentElement;

// ---- one CDU --------------------------------------------------------------------------

class Unit {
  side;
  el;
  buttons;
  reachable = null;
  lastScreen = null;
  #part;
  #rowEls = [];
  #textEls = [];
  #drawnRows = [];
  #lightEls;
  #source = null;
  #reopenTimer = 0;
  #silenceTimer = 0;
  // The program's clock as this unit's stream tells it, for the time of its taps (taps.mjs).
  clock = new ProgramClock();
  #failureFade = 0;
  #failedTimers = new Map();
  clear;

  constructor(el, side) {
    this.el = el;
    this.side = side;
    this.#part = (name) => el.querySelector(`[data-part="${name}"]`);
    this.buttons = new Map(
      [...el.querySelectorAll('button[data-key]')].map((b) => [b.dataset.key, b]),
    );
    this.#lightEls = [...el.querySelectorAll('[data-light]')];
    const screenEl = this.#part('screen');
    const textEl = this.#part('screen-text');
    for (let r = 0; r < kRows; ++r) {
      const row = document.createElement('div');
      row.className = 'row';
      screenEl.append(row);
      this.#rowEls.push(row);
      this.#drawnRows.push('');
      const line = document.createElement('p');
      textEl.append(line);
      this.#textEls.push(line);
    }
    this.clear = new ScratchpadClear({
      sendClear: () => queue.tap(this.side, 'CLR'),
      scratchpad: () => (this.reachable ? scratchpadText(this.lastScreen) : ''),
    });
    el.dataset.view = view;
    el.dataset.many = String(sides.length > 1);
    this.#part('side-name').textContent = kSideNames[side] ?? side;
    this.showSide();
    this.drawScreen(null);
    this.showStatus();
  }

  get screenEl() {
    return this.#part('screen');
  }

  showSide() {
    this.el.dataset.side = this.side;
    for (const button of this.el.querySelectorAll('button.side')) {
      button.setAttribute('aria-pressed', String(button.dataset.side === this.side));
    }
  }

  // Draws `screen` (from parseScreen, or null for a blank screen); rows that look as
  // they did are left alone.
  drawScreen(screen) {
    screenRows(screen).forEach((runs, r) => {
      this.#textEls[r].textContent = rowText(screen, r);
      const drawn = JSON.stringify(runs);
      if (drawn === this.#drawnRows[r]) return;
      this.#drawnRows[r] = drawn;
      this.#rowEls[r].replaceChildren(
        ...runs.map((run) => {
          const span = document.createElement('span');
          span.className = `run ${run.colour}${run.small ? ' small' : ''}${run.reverse ? ' reverse' : ''}`;
          span.append(
            ...Array.from(run.text, (ch) => {
              const cell = document.createElement('span');
              cell.textContent = ch;
              return cell;
            }),
          );
          return span;
        }),
      );
    });
  }

  showStatus() {
    const state = { reachable: this.reachable, screen: this.lastScreen };
    const status = describeStatus(state);
    const lights = lightsShown(state);
    for (const el of this.#lightEls) {
      const lit = lights[el.dataset.light] === true;
      el.dataset.lit = String(lit);
      const name = el.dataset.light.toUpperCase();
      if (el.dataset.light === 'exec') {
        el.closest('button').setAttribute('aria-label', `EXEC, light ${lit ? 'lit' : 'out'}`);
      } else {
        el.setAttribute('aria-label', `${name} light, ${lit ? 'lit' : 'out'}`);
      }
    }
    const setup = this.#part('setup');
    setup.textContent = status.setup.join('\n');
    setup.hidden = status.setup.length === 0;
    this.#part('program-lamp').dataset.level = status.program.level;
    this.#part('program-text').textContent = status.program.text;
    this.#part('sim-lamp').hidden = !status.simulator;
    this.#part('sim-lamp').dataset.level = status.simulator?.level ?? '';
    this.#part('sim-text').textContent = status.simulator?.text ?? '';
    this.#part('sim-text').title = status.simulator?.text ?? '';
    this.#part('hint').textContent = status.hint;
    this.#part('hint').title = status.hint;
    this.screenEl.classList.toggle('stale', this.reachable === false);
    this.el.dataset.link = this.reachable ? (this.lastScreen?.link ?? '') : '';
    this.#countStripLines();
  }

  showFailure(text) {
    const line = this.#part('failure');
    line.textContent = text;
    line.title = text;
    line.classList.remove('old');
    clearTimeout(this.#failureFade);
    this.#failureFade = setTimeout(() => line.classList.add('old'), kFailureFadeMs);
    this.#countStripLines();
  }

  // The strip's hint and failure lines take room only when they say something.
  #countStripLines() {
    const lines = [this.#part('hint'), this.#part('failure')].filter((p) => p.textContent !== '');
    this.el.style.setProperty('--msg', String(lines.length));
  }

  markFailed(name) {
    const button = this.buttons.get(name);
    if (!button) return;
    clearTimeout(this.#failedTimers.get(button));
    button.classList.add('failed');
    this.#failedTimers.set(
      button,
      setTimeout(() => button.classList.remove('failed'), kFailedMarkMs),
    );
  }

  // The program is not heard from: the strip says so, and taps are refused until it is.
  #lose() {
    this.reachable = false;
    this.clock.forget();
    this.showStatus();
  }

  // Something came on the stream: the silence starts again.
  #heard() {
    clearTimeout(this.#silenceTimer);
    this.#silenceTimer = setTimeout(() => {
      this.#lose();
      this.openStream();
    }, kSilenceMs);
  }

  openStream() {
    clearTimeout(this.#reopenTimer);
    this.#source?.close();
    this.clock.forget();
    const stream = new EventSource(`/cdu/events?side=${this.side}`);
    this.#source = stream;
    this.#heard();
    stream.addEventListener('time', (event) => {
      if (stream !== this.#source) return;
      this.clock.heard(Number(event.data), performance.now());
      this.#heard();
    });
    stream.onmessage = (event) => {
      if (stream !== this.#source) return;
      this.#heard();
      const outcome = parseScreen(event.data);
      if (!outcome.ok) return; // keep what is shown; the next event brings a whole screen
      this.lastScreen = outcome.screen;
      this.reachable = true;
      this.drawScreen(this.lastScreen);
      this.showStatus();
      this.clear.screen();
    };
    stream.onerror = () => {
      if (stream !== this.#source) return;
      this.#lose();
      // While the state is CONNECTING the browser retries by itself; CLOSED is for good.
      if (stream.readyState === EventSource.CLOSED)
        this.#reopenTimer = setTimeout(() => this.openStream(), kReopenMs);
    };
  }

  // Shows side `side` instead (the switch of a page with one CDU).
  switchTo(side) {
    this.clear.stop();
    this.side = side;
    this.#part('side-name').textContent = kSideNames[side] ?? side;
    this.showSide();
    this.lastScreen = null;
    this.reachable = null;
    this.drawScreen(null);
    this.showStatus();
    this.openStream();
  }

  // The line select key a pointer at (x, y) on the screen stands for, or null.
  lineKeyAt(x, y) {
    const screen = this.screenEl;
    const box = screen.getBoundingClientRect();
    const top = box.top + parseFloat(getComputedStyle(screen).paddingTop);
    const lineHeight = this.#rowEls[0].getBoundingClientRect().height;
    if (!(lineHeight > 0)) return null;
    const row = Math.floor((y - top) / lineHeight);
    return lineKeyForRow(row, x < box.left + box.width / 2 ? 'L' : 'R');
  }
}

// ---- the units --------------------------------------------------------------------------

// The page's HTML holds the first unit; each further side is a copy of it without the ids,
// which only the first keeps.
const firstFrame = document.querySelector('.frame');
const frames = sides.map((side, i) => {
  if (i === 0) return firstFrame;
  const frame = firstFrame.cloneNode(true);
  for (const el of [frame, ...frame.querySelectorAll('[id]')]) el.removeAttribute('id');
  firstFrame.parentElement.append(frame);
  return frame;
});
const units = frames.map((frame, i) => new Unit(frame.querySelector('.cdu'), sides[i]));
const unitFor = (el) => units.find((u) => u.el.contains(el)) ?? null;
const unitOfSide = (side) => units.find((u) => u.side === side) ?? null;
// The unit the keyboard types into: the one last touched.
let activeUnit = units[0];

function showTitle() {
  const names = units.map((u) => kSideNames[u.side] ?? u.side);
  document.title = `CDU ${names.join(' and ')} — Corvanel`;
}

// ---- taps ---------------------------------------------------------------------------

async function sendTap(tap, signal) {
  const response = await fetch(keyUrl(tap), { signal, cache: 'no-store' });
  let body = null;
  try {
    body = await response.json();
  } catch {
    // An answer without JSON is judged by its status alone, or, cut off on the way,
    // counts as none (isWholeAnswer in taps.mjs).
  }
  return { status: response.status, body };
}

const queue = new TapQueue({
  page: makePageId((bytes) => crypto.getRandomValues(bytes)),
  send: sendTap,
  programTime: (localMs, side) => unitOfSide(side)?.clock.at(localMs) ?? null,
  onSettled(tap, result) {
    const unit = unitOfSide(tap.side);
    unit?.clear.settled(tap, result);
    if (result.ok || !unit) return;
    unit.markFailed(tap.name);
    unit.showFailure(failureText(tap.name, result.why, result.unsure));
  },
});

let audio = null;

// A short generated click: a falling square-wave chirp of about 40 ms.
function playClick() {
  const Context = window.AudioContext ?? window.webkitAudioContext;
  if (!Context) return;
  audio ??= new Context();
  if (audio.state === 'suspended') audio.resume();
  const t = audio.currentTime;
  const tone = audio.createOscillator();
  const level = audio.createGain();
  tone.type = 'square';
  tone.frequency.setValueAtTime(1800, t);
  tone.frequency.exponentialRampToValueAtTime(500, t + 0.03);
  level.gain.setValueAtTime(0.0001, t);
  level.gain.exponentialRampToValueAtTime(0.2, t + 0.003);
  level.gain.exponentialRampToValueAtTime(0.0001, t + 0.04);
  tone.connect(level).connect(audio.destination);
  tone.start(t);
  tone.stop(t + 0.05);
}

function press(unit, name) {
  queue.tap(unit.side, name);
  if (settings.vibrate) navigator.vibrate(kVibrateMs);
  if (settings.click) playClick();
}

// CLR held: the key's own tap goes on the way down; held for kClearHoldMs, the rest of the
// scratchpad follows (ScratchpadClear). Keyed by pointer id, or 'key' for Backspace.
const holds = new Map();

function holdClear(id, unit) {
  clearTimeout(holds.get(id));
  holds.set(
    id,
    setTimeout(() => {
      holds.delete(id);
      unit.clear.start();
    }, kClearHoldMs),
  );
}

function letGo(id) {
  clearTimeout(holds.get(id));
  holds.delete(id);
}

// Pointers: the key acts and looks pressed on the way down, as the real one does. A tap on
// a line of the screen presses the line select key beside it.
const held = new Map();

document.addEventListener('pointerdown', (event) => {
  if (event.button !== 0) return;
  const unit = unitFor(event.target);
  if (!unit) return;
  activeUnit = unit;
  awake.touched();
  let button = event.target.closest('button[data-key]');
  if (!button && unit.screenEl.contains(event.target)) {
    const name = unit.lineKeyAt(event.clientX, event.clientY);
    button = name ? unit.buttons.get(name) : null;
  }
  if (!button) return;
  event.preventDefault(); // no focus ring, no text selection, no mouse events after touch
  held.set(event.pointerId, button);
  button.classList.add('down');
  press(unit, button.dataset.key);
  if (button.dataset.key === 'CLR') holdClear(event.pointerId, unit);
});

function release(event) {
  // A touch lets a page start media only when the finger comes up (a touch's pointerdown
  // is not a gesture that does), so keeping the screen on is asked for here too.
  if (unitFor(event.target)) awake.touched();
  letGo(event.pointerId);
  const button = held.get(event.pointerId);
  if (!button) return;
  held.delete(event.pointerId);
  button.classList.remove('down');
}
window.addEventListener('pointerup', release);
window.addEventListener('pointercancel', release);

// A click without a pointer behind it (detail 0) comes from Enter on a focused key or
// from assistive technology; clicks after a pointer press were handled on the way down.
document.addEventListener('click', (event) => {
  const button = event.target.closest('button[data-key]');
  const unit = button && unitFor(button);
  if (!unit || event.detail !== 0) return;
  activeUnit = unit;
  awake.touched();
  flash(button);
  press(unit, button.dataset.key);
});

document.addEventListener('contextmenu', (event) => {
  if (event.target.closest('button[data-key], .screen, .brt')) event.preventDefault();
});

function flash(button) {
  button.classList.add('down');
  setTimeout(() => button.classList.remove('down'), kKeyboardPressMs);
}

// ---- keyboard -----------------------------------------------------------------------

const dialog = $('settings');

document.addEventListener('keydown', (event) => {
  if (dialog.open || event.defaultPrevented) return;
  // Enter on a focused button belongs to that button (it clicks it).
  if (event.key === 'Enter' && event.target.closest?.('button')) return;
  const name = keyForKeyboard(event);
  if (!name) return;
  event.preventDefault(); // F5 does not reload, Space does not press a focused button
  if (event.repeat) return; // one key press, one tap: a held key does not pour taps
  awake.touched();
  const unit = activeUnit;
  const button = unit.buttons.get(name);
  if (button) flash(button);
  press(unit, name);
  if (name === 'CLR') holdClear('key', unit);
});

document.addEventListener('keyup', (event) => {
  if (event.key === 'Backspace') letGo('key');
});

// ---- the knob: the screen's brightness ---------------------------------------------------

function showBrightness() {
  const last = kScreenLevels.length - 1;
  for (const unit of units) {
    unit.el.style.setProperty('--screen-level', String(kScreenLevels[settings.brightness]));
    const knob = unit.el.querySelector('[data-part="knob"]');
    knob.style.setProperty('--turn', `${150 - (settings.brightness * 300) / last}deg`);
    knob.setAttribute('aria-valuemin', '1');
    knob.setAttribute('aria-valuemax', String(last + 1));
    knob.setAttribute('aria-valuenow', String(last + 1 - settings.brightness));
    knob.setAttribute(
      'aria-valuetext',
      `${Math.round(kScreenLevels[settings.brightness] * 100)} %`,
    );
  }
  brightnessInput.max = String(last);
  brightnessInput.value = String(last - settings.brightness);
}

function turnBy(steps) {
  const step = turnKnob(settings.brightness, steps);
  if (step === settings.brightness) return;
  settings.brightness = step;
  saveSettings(storage, settings);
  showBrightness();
}

for (const unit of units) {
  const knob = unit.el.querySelector('[data-part="knob"]');
  let drag = null;
  knob.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    knob.setPointerCapture?.(event.pointerId);
    const box = knob.getBoundingClientRect();
    const cx = box.left + box.width / 2;
    const cy = box.top + box.height / 2;
    drag = {
      cx,
      cy,
      x: event.clientX,
      angle: angleAt(event.clientX, event.clientY, cx, cy),
      turned: false,
    };
  });
  knob.addEventListener('pointermove', (event) => {
    if (!drag) return;
    const angle = angleAt(event.clientX, event.clientY, drag.cx, drag.cy);
    const steps = stepsBetween(drag.angle, angle);
    if (steps === 0) return;
    drag.turned = true;
    drag.angle += steps * kDegreesPerStep; // what is left of a step counts towards the next
    turnBy(steps);
  });
  const end = (event) => {
    if (!drag) return;
    if (!drag.turned && event.type === 'pointerup') {
      const box = knob.getBoundingClientRect();
      turnBy(tapTurn(drag.x - box.left, box.width));
    }
    drag = null;
  };
  knob.addEventListener('pointerup', end);
  knob.addEventListener('pointercancel', end);
  knob.addEventListener('keydown', (event) => {
    const last = kScreenLevels.length - 1;
    const by = {
      ArrowUp: 1,
      ArrowRight: 1,
      ArrowDown: -1,
      ArrowLeft: -1,
      Home: last,
      End: -last,
    }[event.key];
    if (by === undefined) return;
    event.preventDefault();
    turnBy(by);
  });
}

// ---- the side switch (one CDU shown) -------------------------------------------------------

for (const button of document.querySelectorAll('button.side')) {
  button.addEventListener('click', () => {
    const unit = unitFor(button);
    const next = button.dataset.side;
    if (!unit || next === unit.side) return;
    rememberSides(storage, [next]);
    const url = new URL(location.href);
    url.searchParams.set('side', next);
    history.replaceState(history.state, '', url);
    unit.switchTo(next);
    showTitle();
  });
}

// ---- settings -----------------------------------------------------------------------

const vibrateBox = $('set-vibrate');
const clickBox = $('set-click');
const awakeBox = $('set-awake');
const nightBox = $('set-night');
const brightnessInput = $('set-brightness');
const fullscreenButton = $('fullscreen');
const canFullscreen = Boolean(document.fullscreenEnabled ?? document.webkitFullscreenEnabled);
const fullscreenElement = () =>
  document.fullscreenElement ?? document.webkitFullscreenElement ?? null;

vibrateBox.disabled = !canVibrate;
$('vibrate-note').hidden = canVibrate;
fullscreenButton.hidden = !canFullscreen;
$('fullscreen-note').hidden = canFullscreen;

$('keyboard-table')
  .querySelector('tbody')
  .append(
    ...keyboardTable().map(([key, title]) => {
      const row = document.createElement('tr');
      for (const text of [key, title]) {
        const cell = document.createElement('td');
        cell.textContent = text;
        row.append(cell);
      }
      return row;
    }),
  );

// What the settings say about keeping the screen on, for each KeepAwake state.
const kAwakeNotes = {
  off: '',
  waiting: 'Kept on from your next tap.',
  lock: 'The screen is kept on (wake lock).',
  video: 'The screen is kept on (by an unseen, silent video).',
  none:
    "This browser cannot keep the screen on here. Lengthen the phone's screen timeout instead: " +
    'on Android in Settings > Display > Screen timeout, on an iPhone or iPad in ' +
    'Settings > Display & Brightness > Auto-Lock.',
};

function showAwake(state = awake.state) {
  $('awake-note').textContent = kAwakeNotes[state] ?? '';
  root.dataset.awake = state;
}

const awake = new KeepAwake({ onChange: showAwake });
awake.wanted = settings.awake;

function showNight() {
  root.dataset.night = String(settings.night);
  document.querySelector('meta[name="theme-color"]')?.setAttribute('content', '#000000');
}

for (const opener of document.querySelectorAll('[data-part="open-settings"]')) {
  opener.addEventListener('click', () => {
    vibrateBox.checked = settings.vibrate;
    clickBox.checked = settings.click;
    awakeBox.checked = settings.awake;
    nightBox.checked = settings.night;
    const sidesNow = units.length > 1 ? 'both' : units[0].side;
    for (const radio of dialog.querySelectorAll('input[name="sides"]'))
      radio.checked = radio.value === sidesNow;
    for (const radio of dialog.querySelectorAll('input[name="view"]'))
      radio.checked = radio.value === view;
    showAwake();
    showFullscreen();
    dialog.showModal();
  });
}

vibrateBox.addEventListener('change', () => {
  settings.vibrate = vibrateBox.checked;
  saveSettings(storage, settings);
  if (settings.vibrate) navigator.vibrate(kVibrateMs);
});

clickBox.addEventListener('change', () => {
  settings.click = clickBox.checked;
  saveSettings(storage, settings);
  if (settings.click) playClick();
});

awakeBox.addEventListener('change', () => {
  settings.awake = awakeBox.checked;
  saveSettings(storage, settings);
  awake.wanted = settings.awake;
  if (settings.awake) awake.touched();
  showAwake();
});

nightBox.addEventListener('change', () => {
  settings.night = nightBox.checked;
  saveSettings(storage, settings);
  showNight();
});

brightnessInput.addEventListener('input', () => {
  settings.brightness = kScreenLevels.length - 1 - Number(brightnessInput.value);
  saveSettings(storage, settings);
  showBrightness();
});

// Another choice of CDUs or of view loads the page again with it in the address.
function reloadWith(param, value) {
  const url = new URL(location.href);
  url.searchParams.set(param, value);
  location.replace(url);
}

for (const radio of dialog.querySelectorAll('input[name="sides"]')) {
  radio.addEventListener('change', () => {
    const chosen = parseSides(radio.value);
    if (!chosen) return;
    rememberSides(storage, chosen);
    reloadWith('side', sidesParam(chosen));
  });
}

for (const radio of dialog.querySelectorAll('input[name="view"]')) {
  radio.addEventListener('change', () => {
    rememberView(storage, radio.value);
    reloadWith('view', radio.value);
  });
}

// A settings dialog closed leaves no button focused, so that Enter is EXEC again.
dialog.addEventListener('close', () => {
  if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
});

function showFullscreen() {
  fullscreenButton.textContent = fullscreenElement() ? 'Leave full screen' : 'Full screen';
}

fullscreenButton.addEventListener('click', async () => {
  dialog.close();
  try {
    if (fullscreenElement())
      await (document.exitFullscreen ?? document.webkitExitFullscreen).call(document);
    else
      await (root.requestFullscreen ?? root.webkitRequestFullscreen).call(root, {
        navigationUI: 'hide',
      });
  } catch {
    // Refused (no user gesture left, or not allowed here): the page stays as it is.
  }
});

// ---- the streams, and start ---------------------------------------------------------

let hiddenSince = 0;
document.addEventListener('visibilitychange', () => {
  if (document.hidden) {
    hiddenSince = Date.now();
  } else if (Date.now() - hiddenSince > kHiddenReopenMs) {
    for (const unit of units) unit.openStream();
  }
});

showTitle();
showNight();
showBrightness();
showAwake();
for (const unit of units) unit.openStream();
