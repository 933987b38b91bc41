// The CDU's 69 keys as the program names them, how people read them, and which key of
// a computer keyboard stands for which of them. No DOM here: the page and the node
// tests share this module.

// Every key the program accepts, in the program's key-number order. A row per group of
// keys, as in the key table, hence no formatter here:
// prettier-ignore
export const kKeyNames = Object.freeze([
  'L1', 'L2', 'L3', 'L4', 'L5', 'L6',
  'R1', 'R2', 'R3', 'R4', 'R5', 'R6',
  'INIT_REF', 'RTE', 'CLB', 'CRZ', 'DES', 'MENU', 'LEGS', 'DEP_ARR', 'HOLD', 'PROG', 'EXEC',
  'N1_LIMIT', 'FIX', 'PREV_PAGE', 'NEXT_PAGE',
  '1', '2', '3', '4', '5', '6', '7', '8', '9', '.', '0', 'PLUS_MINUS',
  'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M',
  'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z',
  'SPACE', 'DEL', 'SLASH', 'CLR',
]);

const kTitles = {
  INIT_REF: 'INIT REF',
  DEP_ARR: 'DEP ARR',
  N1_LIMIT: 'N1 LIMIT',
  PREV_PAGE: 'PREV PAGE',
  NEXT_PAGE: 'NEXT PAGE',
  PLUS_MINUS: '+/-',
  SPACE: 'SP',
  SLASH: '/',
};

// The key as the status strip names it: "LSK 2L", "INIT REF", "+/-", "SP", "A".
// Takes a key name; a string that is not one comes back unchanged.
export function keyTitle(name) {
  const lsk = /^([LR])([1-6])$/.exec(name);
  if (lsk) return `LSK ${lsk[2]}${lsk[1]}`;
  return kTitles[name] ?? name;
}

// Keys of a computer keyboard that have a CDU key of their own (KeyboardEvent.key). The
// function keys stand for the line select keys, a row per side:
// prettier-ignore
const kNamedKeys = {
  ' ': 'SPACE',
  '/': 'SLASH',
  '.': '.',
  '-': 'PLUS_MINUS',
  '+': 'PLUS_MINUS',
  Backspace: 'CLR',
  Delete: 'DEL',
  Enter: 'EXEC',
  PageUp: 'PREV_PAGE',
  PageDown: 'NEXT_PAGE',
  F1: 'L1', F2: 'L2', F3: 'L3', F4: 'L4', F5: 'L5', F6: 'L6',
  F7: 'R1', F8: 'R2', F9: 'R3', F10: 'R4', F11: 'R5', F12: 'R6',
};

// With Shift the function keys stand for the CDU's page keys, in the unit's reading order:
// the first row, the second row, then N1 LIMIT and FIX.
// prettier-ignore
const kShiftedKeys = {
  F1: 'INIT_REF', F2: 'RTE', F3: 'CLB', F4: 'CRZ', F5: 'DES',
  F6: 'MENU', F7: 'LEGS', F8: 'DEP_ARR', F9: 'HOLD', F10: 'PROG',
  F11: 'N1_LIMIT', F12: 'FIX',
};

// The CDU key that a keydown stands for, or null when it stands for none. Takes the
// fields of a KeyboardEvent that matter: key, and ctrlKey / altKey / metaKey, with which
// the keyboard belongs to the browser (copy, reload, switching tabs), not to the CDU.
// Shift is allowed: it is how many keyboards type "/" and "+"; with the function keys it
// chooses the page keys (kShiftedKeys).
export function keyForKeyboard({
  key,
  shiftKey = false,
  ctrlKey = false,
  altKey = false,
  metaKey = false,
}) {
  if (ctrlKey || altKey || metaKey || typeof key !== 'string') return null;
  if (/^[a-z]$/i.test(key)) return key.toUpperCase();
  if (/^[0-9]$/.test(key)) return key;
  if (shiftKey && Object.hasOwn(kShiftedKeys, key)) return kShiftedKeys[key];
  return Object.hasOwn(kNamedKeys, key) ? kNamedKeys[key] : null;
}

// How the keyboard's keys are named in the settings' table.
const kKeyboardWords = { ' ': 'Space', '-': '- (minus)', '+': '+ (plus)' };

// The settings' table of the keyboard: [keyboard, CDU key] rows, made from the maps above so
// that the table and the keyboard never disagree. Backspace held for a second clears the
// whole scratchpad, as CLR held on the unit does.
export function keyboardTable() {
  const rows = [
    ['A to Z, 0 to 9', 'the same key'],
    ...Object.entries(kNamedKeys).map(([key, name]) => [
      kKeyboardWords[key] ?? key,
      keyTitle(name),
    ]),
    ...Object.entries(kShiftedKeys).map(([key, name]) => [`Shift+${key}`, keyTitle(name)]),
  ];
  return rows.map(([key, title]) =>
    key === 'Backspace' ? [key, `${title} (held 1 s: the whole scratchpad)`] : [key, title],
  );
}
