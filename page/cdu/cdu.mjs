// The CDU page's DOM side: draws the screens that come over /cdu/events, turns taps and
// keyboard keys into key requests through the tap queue, and keeps the status strip and
// the settings. The logic lives in the modules it imports; this one only wires it up.

import { keyForKeyboard } from './keys.mjs';
import { lightsShown, parseScreen, screenRows, kRows } from './screen.mjs';
import { ProgramClock, TapQueue, keyUrl, makePageId } from './taps.mjs';
import { describeStatus, failureText } from './status.mjs';
import { chooseSide, loadSettings, rememberSide, saveSettings } from './settings.mjs';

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
// connection): the page says so, takes no taps, and opens a new stream.
const kSilenceMs = 4000;
// A page hidden for longer than this may hold a stream that died unnoticed (a phone
// asleep on Wi-Fi); it opens a fresh one when it is shown again.
const kHiddenReopenMs = 5000;
// How long the vibration of a tap lasts.
const kVibrateMs = 12;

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
let side = chooseSide(location.search, storage);

const cdu = $('cdu');
const screenEl = $('screen');
const buttons = new Map(
  [...document.querySelectorAll('button[data-key]')].map((b) => [b.dataset.key, b]),
);

// ---- screen -------------------------------------------------------------------------

const rowEls = [];
const drawnRows = [];
for (let r = 0; r < kRows; ++r) {
  const row = document.createElement('div');
  row.className = 'row';
  screenEl.append(row);
  rowEls.push(row);
  drawnRows.push('');
}

// Draws `screen` (from parseScreen, or null for a blank screen); rows that look as
// they did are left alone.
function drawScreen(screen) {
  screenRows(screen).forEach((runs, r) => {
    const drawn = JSON.stringify(runs);
    if (drawn === drawnRows[r]) return;
    drawnRows[r] = drawn;
    rowEls[r].replaceChildren(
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

// ---- status strip -------------------------------------------------------------------

let reachable = null;
let lastScreen = null;

const lightEls = [...document.querySelectorAll('[data-light]')];

function showStatus() {
  const state = { reachable, screen: lastScreen };
  const status = describeStatus(state);
  const lights = lightsShown(state);
  for (const el of lightEls) el.dataset.lit = String(lights[el.dataset.light] === true);
  $('setup').textContent = status.setup.join('\n');
  $('setup').hidden = status.setup.length === 0;
  $('program-lamp').dataset.level = status.program.level;
  $('program-text').textContent = status.program.text;
  $('sim-lamp').hidden = !status.simulator;
  $('sim-lamp').dataset.level = status.simulator?.level ?? '';
  $('sim-text').textContent = status.simulator?.text ?? '';
  $('sim-text').title = status.simulator?.text ?? '';
  $('hint').textContent = status.hint;
  $('hint').title = status.hint;
  screenEl.classList.toggle('stale', reachable === false);
  cdu.dataset.link = reachable ? (lastScreen?.link ?? '') : '';
}

let failureFade = 0;

function showFailure(text) {
  const line = $('failure');
  line.textContent = text;
  line.title = text;
  line.classList.remove('old');
  clearTimeout(failureFade);
  failureFade = setTimeout(() => line.classList.add('old'), kFailureFadeMs);
}

// ---- the stream of screens ----------------------------------------------------------

let source = null;
let reopenTimer = 0;
let silenceTimer = 0;
// The program's clock, for the time of each tap (taps.mjs).
const programClock = new ProgramClock();

// The program is not heard from: the strip says so, and taps are refused until it is.
function lose() {
  reachable = false;
  programClock.forget();
  showStatus();
}

// Something came on the stream: the silence starts again.
function heard() {
  clearTimeout(silenceTimer);
  silenceTimer = setTimeout(() => {
    lose();
    openStream();
  }, kSilenceMs);
}

function openStream() {
  clearTimeout(reopenTimer);
  source?.close();
  programClock.forget();
  const stream = new EventSource(`/cdu/events?side=${side}`);
  source = stream;
  heard();
  stream.addEventListener('time', (event) => {
    if (stream !== source) return;
    programClock.heard(Number(event.data), performance.now());
    heard();
  });
  stream.onmessage = (event) => {
    if (stream !== source) return;
    heard();
    const outcome = parseScreen(event.data);
    if (!outcome.ok) return; // keep what is shown; the next event brings a whole screen
    lastScreen = outcome.screen;
    reachable = true;
    drawScreen(lastScreen);
    showStatus();
  };
  stream.onerror = () => {
    if (stream !== source) return;
    lose();
    // While the state is CONNECTING the browser retries by itself; CLOSED is for good.
    if (stream.readyState === EventSource.CLOSED) reopenTimer = setTimeout(openStream, kReopenMs);
  };
}

let hiddenSince = 0;
document.addEventListener('visibilitychange', () => {
  if (document.hidden) {
    hiddenSince = Date.now();
  } else if (Date.now() - hiddenSince > kHiddenReopenMs) {
    openStream();
  }
});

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

const failedTimers = new Map();

function markFailed(button) {
  clearTimeout(failedTimers.get(button));
  button.classList.add('failed');
  failedTimers.set(
    button,
    setTimeout(() => button.classList.remove('failed'), kFailedMarkMs),
  );
}

const queue = new TapQueue({
  page: makePageId((bytes) => crypto.getRandomValues(bytes)),
  send: sendTap,
  programTime: (localMs) => programClock.at(localMs),
  onSettled(tap, result) {
    if (result.ok) return;
    const button = buttons.get(tap.name);
    if (button) markFailed(button);
    showFailure(failureText(tap.name, result.why, result.unsure));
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

function press(name) {
  queue.tap(side, name);
  if (settings.vibrate) navigator.vibrate(kVibrateMs);
  if (settings.click) playClick();
}

// Pointers: the key acts and looks pressed on the way down, as the real one does.
const held = new Map();

cdu.addEventListener('pointerdown', (event) => {
  const button = event.target.closest('button[data-key]');
  if (!button || event.button !== 0) return;
  event.preventDefault(); // no focus ring, no text selection, no mouse events after touch
  held.set(event.pointerId, button);
  button.classList.add('down');
  press(button.dataset.key);
});

function release(event) {
  const button = held.get(event.pointerId);
  if (!button) return;
  held.delete(event.pointerId);
  button.classList.remove('down');
}
window.addEventListener('pointerup', release);
window.addEventListener('pointercancel', release);

// A click without a pointer behind it (detail 0) comes from Enter on a focused key or
// from assistive technology; clicks after a pointer press were handled on the way down.
cdu.addEventListener('click', (event) => {
  const button = event.target.closest('button[data-key]');
  if (!button || event.detail !== 0) return;
  flash(button);
  press(button.dataset.key);
});

cdu.addEventListener('contextmenu', (event) => {
  if (event.target.closest('button[data-key]')) event.preventDefault();
});

function flash(button) {
  button.classList.add('down');
  setTimeout(() => button.classList.remove('down'), kKeyboardPressMs);
}

// ---- keyboard -----------------------------------------------------------------------

const dialog = $('settings');

document.addEventListener('keydown', (event) => {
  if (dialog.open || event.defaultPrevented) return;
  const name = keyForKeyboard(event);
  if (!name) return;
  event.preventDefault(); // F5 does not reload, Space does not press a focused button
  if (event.repeat) return; // one key press, one tap: a held key does not pour taps
  const button = buttons.get(name);
  if (button) flash(button);
  press(name);
});

// ---- side ---------------------------------------------------------------------------

function showSide() {
  cdu.dataset.side = side;
  document.title = `CDU ${side === 'R' ? 'F/O' : 'CAPT'} — Corvanel`;
  for (const button of document.querySelectorAll('button.side')) {
    button.setAttribute('aria-pressed', String(button.dataset.side === side));
  }
}

function chooseSideHere(next) {
  if (next === side) return;
  side = next;
  rememberSide(storage, side);
  const url = new URL(location.href);
  url.searchParams.set('side', side);
  history.replaceState(history.state, '', url);
  showSide();
  lastScreen = null;
  reachable = null;
  drawScreen(null);
  showStatus();
  openStream();
}

for (const button of document.querySelectorAll('button.side')) {
  button.addEventListener('click', () => chooseSideHere(button.dataset.side));
}

// ---- settings -----------------------------------------------------------------------

const vibrateBox = $('set-vibrate');
const clickBox = $('set-click');
const fullscreenButton = $('fullscreen');
const root = document.documentElement;
const canFullscreen = Boolean(document.fullscreenEnabled ?? document.webkitFullscreenEnabled);
const fullscreenElement = () =>
  document.fullscreenElement ?? document.webkitFullscreenElement ?? null;

vibrateBox.disabled = !canVibrate;
$('vibrate-note').hidden = canVibrate;
fullscreenButton.hidden = !canFullscreen;
$('fullscreen-note').hidden = canFullscreen;

$('open-settings').addEventListener('click', () => {
  vibrateBox.checked = settings.vibrate;
  clickBox.checked = settings.click;
  showFullscreen();
  dialog.showModal();
});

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

// ---- start --------------------------------------------------------------------------

showSide();
drawScreen(null);
showStatus();
openStream();
