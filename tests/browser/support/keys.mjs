// The 69 keys of the keypad, in key-number order (key number = index + 1; the
// simulator event is 70165 + key number), with their labels and their effect on the
// scratchpad field.

export const kKeyNames = [
  'L1', 'L2', 'L3', 'L4', 'L5', 'L6',
  'R1', 'R2', 'R3', 'R4', 'R5', 'R6',
  'INIT_REF', 'RTE', 'CLB', 'CRZ', 'DES', 'MENU', 'LEGS', 'DEP_ARR', 'HOLD', 'PROG', 'EXEC',
  'N1_LIMIT', 'FIX', 'PREV_PAGE', 'NEXT_PAGE',
  '1', '2', '3', '4', '5', '6', '7', '8', '9', '.', '0', 'PLUS_MINUS',
  'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M',
  'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z',
  'SPACE', 'DEL', 'SLASH', 'CLR',
];

export function keyNumber(name) {
  const i = kKeyNames.indexOf(name);
  if (i < 0) throw new Error(`not a key: ${name}`);
  return i + 1;
}

export function simEvent(name) {
  return 70165 + keyNumber(name);
}

// Labels as HTML; every other key is labelled with its name.
const kSpecialLabels = {
  INIT_REF: 'INIT<br>REF',
  DEP_ARR: 'DEP<br>ARR',
  N1_LIMIT: 'N1<br>LIMIT',
  PREV_PAGE: 'PREV<br>PAGE',
  NEXT_PAGE: 'NEXT<br>PAGE',
  PLUS_MINUS: '+/-',
  SPACE: 'SP',
  SLASH: '/',
};

export function labelHtml(name) {
  return kSpecialLabels[name] ?? name;
}

// What the field holds after `name` is tapped on a field holding `text`.
export function afterTap(text, name) {
  if (name.length === 1) return text + name;
  if (name === 'SLASH') return text + '/';
  if (name === 'CLR') return text.slice(0, -1);
  return '';
}

// The selector of the one button that sends `name`.
export function buttonFor(name) {
  return `button[onclick="on_pb('${name}');"]`;
}
