// The page's settings and its side, kept in the browser's storage. No DOM here: the
// page hands in localStorage (or null where there is none), the tests a Map-backed fake.

import { kScreenLevels } from './knob.mjs';

const kVibrateKey = 'corvanel.cdu.vibrate';
const kClickKey = 'corvanel.cdu.click';
const kSideKey = 'corvanel.cdu.side';
const kAwakeKey = 'corvanel.cdu.awake';
const kNightKey = 'corvanel.cdu.night';
const kBrightnessKey = 'corvanel.cdu.brightness';
const kViewKey = 'corvanel.cdu.view';

// The CDUs a page can show, in the order they stand in the cockpit, and what ?side=both
// shows.
export const kSides = Object.freeze(['L', 'R']);
export const kBothSides = Object.freeze(['L', 'R']);

// How a CDU is shown: the whole unit, or its screen alone filling the window.
export const kViews = Object.freeze(['unit', 'screen']);

// Storage can be missing or refuse (private browsing, storage turned off): the page then
// works with its defaults and forgets changes.
function read(storage, key) {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(storage, key, value) {
  try {
    storage?.setItem(key, value);
  } catch {
    // Nothing to do: the setting holds until the page is closed.
  }
}

// { vibrate, click, awake, night, brightness }: vibration on unless turned off (and never
// where the device cannot vibrate), the click sound off unless turned on, the screen kept
// awake unless turned off, the day look unless night was chosen, and the knob's step
// (index into kScreenLevels, 0 the brightest).
export function loadSettings(storage, { canVibrate }) {
  const step = Number(read(storage, kBrightnessKey));
  return {
    vibrate: canVibrate && read(storage, kVibrateKey) !== '0',
    click: read(storage, kClickKey) === '1',
    awake: read(storage, kAwakeKey) !== '0',
    night: read(storage, kNightKey) === '1',
    brightness: Number.isInteger(step) && step >= 0 && step < kScreenLevels.length ? step : 0,
  };
}

export function saveSettings(storage, { vibrate, click, awake, night, brightness }) {
  write(storage, kVibrateKey, vibrate ? '1' : '0');
  write(storage, kClickKey, click ? '1' : '0');
  write(storage, kAwakeKey, awake ? '1' : '0');
  write(storage, kNightKey, night ? '1' : '0');
  write(storage, kBrightnessKey, String(brightness));
}

// The sides a ?side= value names: "both" (kBothSides), one side, or sides apart by commas
// ("L,R"), in either case; null when it names none it knows. Each side once, in cockpit
// order.
export function parseSides(value) {
  if (typeof value !== 'string') return null;
  const text = value.trim().toUpperCase();
  if (text === 'BOTH') return [...kBothSides];
  const asked = text.split(',').map((part) => part.trim());
  if (asked.length === 0 || asked.some((side) => !kSides.includes(side))) return null;
  return kSides.filter((side) => asked.includes(side));
}

// The value of ?side= for `sides`: "both" for kBothSides, else the sides apart by commas.
export function sidesParam(sides) {
  const same = sides.length === kBothSides.length && sides.every((s, i) => s === kBothSides[i]);
  return same ? 'both' : sides.join(',');
}

// The sides this page shows, e.g. ['L'] or ['L', 'R']: the address's ?side= when it names
// sides it knows, else those last chosen on this device, else the captain's.
export function chooseSides(search, storage) {
  return (
    parseSides(new URLSearchParams(search).get('side')) ??
    parseSides(read(storage, kSideKey)) ?? ['L']
  );
}

export function rememberSides(storage, sides) {
  write(storage, kSideKey, sidesParam(sides));
}

// How the page shows its CDUs, one of kViews: the address's ?view= when it names one, else
// the view last chosen on this device, else the whole unit.
export function chooseView(search, storage) {
  const asked = new URLSearchParams(search).get('view')?.toLowerCase();
  if (kViews.includes(asked)) return asked;
  const kept = read(storage, kViewKey);
  return kViews.includes(kept) ? kept : 'unit';
}

export function rememberView(storage, view) {
  write(storage, kViewKey, view);
}
