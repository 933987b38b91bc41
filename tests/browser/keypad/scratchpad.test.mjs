// The scratchpad field: what each key does to it, CLR on an empty field, and text
// typed with the keyboard followed by taps.
import assert from 'node:assert/strict';
import { beforeEach, describe, test } from 'node:test';

import { afterTap, buttonFor, kKeyNames } from '../support/keys.mjs';
import { useKeypad } from '../support/fixture.mjs';

const kField = '#cdu_input';

// The effect of each key, by group: the 37 keys that append their own character,
// SLASH, CLR, and the 30 keys that empty the field.
const kAppendOwn = [...'0123456789.ABCDEFGHIJKLMNOPQRSTUVWXYZ'];
const kEmpty = kKeyNames.filter((n) => n.length > 1 && n !== 'SLASH' && n !== 'CLR');

describe('the scratchpad field', { timeout: 120_000 }, () => {
  let program;
  let page;
  useKeypad((k) => ({ program, page } = k));

  beforeEach(async () => {
    await page.fill(kField, '');
  });

  // Taps `names` one after another and checks the field after each tap against
  // `expected`, then that the stand-in got the same keys in the same order.
  async function tapAndCheck(start, names, expected) {
    await page.fill(kField, start);
    const from = program.mark();
    for (const [i, name] of names.entries()) {
      await page.click(buttonFor(name));
      assert.equal(
        await page.inputValue(kField),
        expected[i],
        `field after ${names.slice(0, i + 1).join(' ')} from "${start}"`,
      );
    }
    const transmits = await program.waitForTransmits(2 * names.length, 5_000, from);
    assert.deepEqual(
      transmits.filter((t) => t.action === 'press').map((t) => t.name),
      names,
    );
  }

  test('each key changes a field holding "KS1" as its group says', async () => {
    const cases = [
      ...kAppendOwn.map((name) => ({ name, field: `KS1${name}` })),
      { name: 'SLASH', field: 'KS1/' },
      { name: 'CLR', field: 'KS' },
      ...kEmpty.map((name) => ({ name, field: '' })),
    ];
    assert.equal(kAppendOwn.length, 37);
    assert.equal(kEmpty.length, 30);
    assert.equal(cases.length, kKeyNames.length);
    for (const { name, field } of cases) {
      assert.equal(afterTap('KS1', name), field, `model of ${name}`);
      await tapAndCheck('KS1', [name], [field]);
    }
  });

  test('CLR on an empty field leaves it empty and is still sent', async () => {
    await tapAndCheck('', ['CLR', 'CLR'], ['', '']);
  });

  test('SPACE, DEL and PLUS_MINUS add nothing, they empty the field', async () => {
    await tapAndCheck('FL350', ['SPACE'], ['']);
    await tapAndCheck('FL350', ['DEL'], ['']);
    await tapAndCheck('FL350', ['PLUS_MINUS'], ['']);
  });

  test('an entry built from taps, with CLR and SLASH', async () => {
    const names = ['F', 'L', '3', '5', '1', 'CLR', '0', 'SLASH', '.', '2'];
    const expected = [];
    names.reduce((text, name) => {
      const next = afterTap(text, name);
      expected.push(next);
      return next;
    }, '');
    assert.equal(expected.at(-1), 'FL350/.2');
    await tapAndCheck('', names, expected);
  });

  test('text typed with the keyboard stays; taps append, CLR shortens, others empty', async () => {
    await page.click(kField);
    await page.keyboard.type('kbd 12');
    assert.equal(await page.inputValue(kField), 'kbd 12');
    const from = program.mark();
    const steps = [
      ['3', 'kbd 123'],
      ['CLR', 'kbd 12'],
      ['CLR', 'kbd 1'],
      ['SLASH', 'kbd 1/'],
      ['EXEC', ''],
    ];
    for (const [name, field] of steps) {
      await page.click(buttonFor(name));
      assert.equal(await page.inputValue(kField), field, `after ${name}`);
    }
    const transmits = await program.waitForTransmits(2 * steps.length, 5_000, from);
    assert.deepEqual(
      transmits.filter((t) => t.action === 'press').map((t) => t.name),
      steps.map(([n]) => n),
    );
    assert.ok(
      !program.lines.slice(from).some((l) => l.includes('kbd')),
      'the typed text reached the program',
    );
  });
});
