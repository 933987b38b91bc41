// The page's settings and its side, kept in the browser's storage. No DOM here: the
// page hands in localStorage (or null where there is none), the tests a Map-backed fake.

const kVibrateKey = 'corvanel.cdu.vibrate';
const kClickKey = 'corvanel.cdu.click';
const kSideKey = 'corvanel.cdu.side';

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

// { vibrate, click }: vibration on unless turned off (and never where the device
// cannot vibrate), the click sound off unless turned on.
export function loadSettings(storage, { canVibrate }) {
  return {
    vibrate: canVibrate && read(storage, kVibrateKey) !== '0',
    click: read(storage, kClickKey) === '1',
  };
}

export function saveSettings(storage, { vibrate, click }) {
  write(storage, kVibrateKey, vibrate ? '1' : '0');
  write(storage, kClickKey, click ? '1' : '0');
}

// The side this page shows, "L" or "R": the address's ?side= when it names one (either
// case), else the side last chosen on this device, else the captain's.
export function chooseSide(search, storage) {
  const asked = new URLSearchParams(search).get('side')?.toUpperCase();
  if (asked === 'L' || asked === 'R') return asked;
  const kept = read(storage, kSideKey);
  return kept === 'R' ? 'R' : 'L';
}

export function rememberSide(storage, side) {
  write(storage, kSideKey, side);
}
