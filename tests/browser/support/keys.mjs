// The 69 keys of the keypad, in key-number order (key number = index + 1; the
// simulator event is 70165 + key number), with their labels and their effect on the
// scratchpad field.

// The keypad page has a button for every key of the program's key table but START, and
// so does the CDU page: its list is checked against sim/key_table.cpp by tests/page/.
import { kKeyNames } from '../../../page/cdu/keys.mjs';

export { kKeyNames };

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
