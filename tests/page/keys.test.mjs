// Keyboard keys to CDU keys, and how the strip names a key.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { describe, test } from 'node:test';

import { kKeyNames, keyForKeyboard, keyTitle, keyboardTable } from '../../page/cdu/keys.mjs';

// Every keyboard key the page answers, written out by hand.
const kMapped = [
  ...'ABCDEFGHIJKLMNOPQRSTUVWXYZ'.split('').flatMap((c) => [
    [c, c],
    [c.toLowerCase(), c],
  ]),
  ...'0123456789'.split('').map((d) => [d, d]),
  [' ', 'SPACE'],
  ['/', 'SLASH'],
  ['.', '.'],
  ['-', 'PLUS_MINUS'],
  ['+', 'PLUS_MINUS'],
  ['Backspace', 'CLR'],
  ['Delete', 'DEL'],
  ['Enter', 'EXEC'],
  ['F1', 'L1'],
  ['F2', 'L2'],
  ['F3', 'L3'],
  ['F4', 'L4'],
  ['F5', 'L5'],
  ['F6', 'L6'],
  ['F7', 'R1'],
  ['F8', 'R2'],
  ['F9', 'R3'],
  ['F10', 'R4'],
  ['F11', 'R5'],
  ['F12', 'R6'],
  ['PageUp', 'PREV_PAGE'],
  ['PageDown', 'NEXT_PAGE'],
];

// The page keys, with Shift and a function key, in the unit's reading order.
const kShifted = [
  ['F1', 'INIT_REF'],
  ['F2', 'RTE'],
  ['F3', 'CLB'],
  ['F4', 'CRZ'],
  ['F5', 'DES'],
  ['F6', 'MENU'],
  ['F7', 'LEGS'],
  ['F8', 'DEP_ARR'],
  ['F9', 'HOLD'],
  ['F10', 'PROG'],
  ['F11', 'N1_LIMIT'],
  ['F12', 'FIX'],
];

describe('keyboard', () => {
  test('each keyboard key of the list stands for its CDU key', () => {
    for (const [key, name] of kMapped) {
      assert.equal(keyForKeyboard({ key }), name, `key ${JSON.stringify(key)}`);
      assert.ok(kKeyNames.includes(name), `${name} is a key the program knows`);
    }
  });

  test('Shift still types: "/" and "+" come with Shift on many keyboards', () => {
    for (const [key, name] of [
      ['/', 'SLASH'],
      ['+', 'PLUS_MINUS'],
      ['A', 'A'],
      ['Enter', 'EXEC'],
      ['PageDown', 'NEXT_PAGE'],
    ]) {
      assert.equal(keyForKeyboard({ key, shiftKey: true }), name, key);
    }
  });

  test('Shift with a function key stands for a page key; without Shift for a line key', () => {
    for (const [key, name] of kShifted) {
      assert.equal(keyForKeyboard({ key, shiftKey: true }), name, `Shift+${key}`);
      assert.match(keyForKeyboard({ key }), /^[LR][1-6]$/, key);
      assert.equal(
        keyForKeyboard({ key, shiftKey: true, ctrlKey: true }),
        null,
        `Ctrl+Shift+${key}`,
      );
    }
  });

  test("the settings' table names every keyboard key the page answers, and each rightly", () => {
    const table = keyboardTable();
    const named = new Map(table.map(([key, title]) => [key, title]));
    assert.equal(named.get('A to Z, 0 to 9'), 'the same key');
    for (const [key, name] of kMapped.filter(([k]) => k.length > 1 || !/[A-Za-z0-9]/.test(k))) {
      const word = { ' ': 'Space', '-': '- (minus)', '+': '+ (plus)' }[key] ?? key;
      assert.ok(named.has(word), `${word} is in the table`);
      assert.ok(named.get(word).startsWith(keyTitle(name)), `${word}: ${named.get(word)}`);
    }
    for (const [key, name] of kShifted) assert.equal(named.get(`Shift+${key}`), keyTitle(name));
    assert.match(named.get('Backspace'), /held 1 s: the whole scratchpad/);
    assert.equal(table.length, named.size, 'no keyboard key twice');
  });

  test('with Ctrl, Alt or Meta held the key belongs to the browser', () => {
    for (const modifier of ['ctrlKey', 'altKey', 'metaKey']) {
      for (const key of ['c', 'R', '5', 'F5', 'Backspace', 'PageDown', ' ']) {
        assert.equal(keyForKeyboard({ key, [modifier]: true }), null, `${modifier} + ${key}`);
      }
    }
  });

  test('keys without a CDU key stand for none', () => {
    const unmapped = [
      'Tab',
      'Escape',
      'ArrowUp',
      'ArrowLeft',
      'Home',
      'End',
      'Shift',
      'Control',
      'F13',
      'F0',
      ',',
      '*',
      'ä',
      'é',
      'AB',
      '',
      'Unidentified',
      'Dead',
      'hasOwnProperty',
      'constructor',
      undefined,
    ];
    for (const key of unmapped)
      assert.equal(keyForKeyboard({ key }), null, `key ${JSON.stringify(key)}`);
  });

  test('every CDU key is on the keyboard', () => {
    const reached = new Set([...kMapped, ...kShifted].map(([, name]) => name));
    assert.deepEqual(
      kKeyNames.filter((name) => !reached.has(name)),
      [],
    );
  });
});

describe('key titles', () => {
  test('the strip names keys as they are labelled', () => {
    const cases = [
      ['L1', 'LSK 1L'],
      ['L6', 'LSK 6L'],
      ['R1', 'LSK 1R'],
      ['R6', 'LSK 6R'],
      ['INIT_REF', 'INIT REF'],
      ['DEP_ARR', 'DEP ARR'],
      ['N1_LIMIT', 'N1 LIMIT'],
      ['PREV_PAGE', 'PREV PAGE'],
      ['NEXT_PAGE', 'NEXT PAGE'],
      ['PLUS_MINUS', '+/-'],
      ['SPACE', 'SP'],
      ['SLASH', '/'],
      ['EXEC', 'EXEC'],
      ['.', '.'],
      ['7', '7'],
      ['Q', 'Q'],
      ['L7', 'L7'],
      ['R0', 'R0'],
    ];
    for (const [name, title] of cases) assert.equal(keyTitle(name), title, name);
  });

  test("the page knows the keys of the program's key table, in its order, START left out", () => {
    const source = fs.readFileSync(new URL('../../sim/key_table.cpp', import.meta.url), 'utf8');
    const table = /kKeyNames\[\] = \{([^}]*)\}/.exec(source);
    assert.ok(table, 'the key name table in sim/key_table.cpp');
    const names = [...table[1].matchAll(/"([^"]*)"/g)].map((m) => m[1]);
    assert.equal(names[0], 'START');
    assert.deepEqual(kKeyNames, names.slice(1));
  });
});
