// Screen JSON to rows of styled runs.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  kColumns,
  kLightsOut,
  kRows,
  kScratchpadRow,
  lightsShown,
  lineKeyForRow,
  parseScreen,
  rowText,
  screenRows,
  scratchpadText,
} from '../../page/cdu/screen.mjs';

const blankLine = () => ({
  text: ' '.repeat(24),
  color: '0'.repeat(24),
  small: '0'.repeat(24),
  reverse: '0'.repeat(24),
});

// A powered screen with blank lines except those given ({ row: line }).
function screenWith(lines, extra = {}) {
  const all = Array.from({ length: 14 }, (_, r) => lines[r] ?? blankLine());
  return JSON.stringify({
    side: 'L',
    link: 'connected',
    powered: true,
    seq: 3,
    lines: all,
    ...extra,
  });
}

const plain = (text) => ({
  text,
  cells: [...text].length,
  colour: 'white',
  small: false,
  reverse: false,
});

describe('parseScreen', () => {
  test('reads the fields of a screen event', () => {
    const outcome = parseScreen(
      screenWith(
        {},
        {
          side: 'R',
          link: 'no-screen',
          simulator: 'Microsoft Flight Simulator 2024',
          via: 'network',
          powered: false,
          seq: 17,
        },
      ),
    );
    assert.equal(outcome.ok, true);
    assert.equal(outcome.screen.side, 'R');
    assert.equal(outcome.screen.link, 'no-screen');
    assert.equal(outcome.screen.simulator, 'Microsoft Flight Simulator 2024');
    assert.equal(outcome.screen.via, 'network');
    assert.equal(outcome.screen.powered, false);
    assert.equal(outcome.screen.seq, 17);
    assert.equal(outcome.screen.lines.length, 14);
  });

  test('refuses data that is not a screen object', () => {
    const cases = [
      ['empty', '', 'not JSON'],
      ['cut short', '{"side":"L","lines":[', 'not JSON'],
      ['null', 'null', 'not a JSON object'],
      ['an array', '[1,2]', 'not a JSON object'],
      ['a number', '17', 'not a JSON object'],
      ['a string', '"L"', 'not a JSON object'],
    ];
    for (const [name, data, why] of cases)
      assert.deepEqual(parseScreen(data), { ok: false, why }, name);
  });

  test('takes odd fields as absent rather than failing', () => {
    const outcome = parseScreen(
      '{"side":5,"link":null,"simulator":7,"via":["network"],"powered":"yes","seq":"9","lines":{"text":"A"}}',
    );
    assert.deepEqual(outcome, {
      ok: true,
      screen: {
        side: '',
        link: '',
        simulator: '',
        via: '',
        powered: false,
        seq: null,
        lines: [],
        lights: kLightsOut,
        setup: [],
      },
    });
    // A program that sends neither (an older one) gives the same.
    const older = parseScreen('{"side":"L","link":"connected","powered":true,"seq":1,"lines":[]}');
    assert.equal(older.screen.simulator, '');
    assert.equal(older.screen.via, '');
  });
});

describe('lights', () => {
  const out = { exec: false, msg: false, fail: false, ofst: false, call: false };

  test('each light is lit only when the program says true', () => {
    const cases = [
      ['EXEC', { exec: true }, { ...out, exec: true }],
      ['MSG', { msg: true }, { ...out, msg: true }],
      ['FAIL', { fail: true }, { ...out, fail: true }],
      ['OFST', { ofst: true }, { ...out, ofst: true }],
      ['CALL', { call: true }, { ...out, call: true }],
      [
        'all of them',
        { exec: true, msg: true, fail: true, ofst: true, call: true },
        { exec: true, msg: true, fail: true, ofst: true, call: true },
      ],
      ['a string is not true', { exec: 'true', msg: 1 }, out],
      [
        'names the page does not know are left out',
        { exec: true, brt: true },
        { ...out, exec: true },
      ],
      ['not an object', 'exec', out],
      ['null', null, out],
    ];
    for (const [name, lights, want] of cases) {
      const { screen } = parseScreen(screenWith({}, { lights }));
      assert.deepEqual(screen.lights, want, name);
    }
    // A program that sends no lights (an older one): all out.
    assert.deepEqual(parseScreen(screenWith({})).screen.lights, out);
  });

  test('they show while screens come, and go out when the program is not heard', () => {
    const { screen } = parseScreen(screenWith({}, { lights: { exec: true, msg: true } }));
    const lit = { ...out, exec: true, msg: true };
    const cases = [
      ['screens come', { reachable: true, screen }, lit],
      ['before the first screen', { reachable: null, screen: null }, out],
      ['stream open, no screen yet', { reachable: true, screen: null }, out],
      ['the stream broke', { reachable: false, screen }, out],
    ];
    for (const [name, state, want] of cases) assert.deepEqual(lightsShown(state), want, name);
  });

  test('what to turn on comes as its lines', () => {
    const cases = [
      ['lines', 'In A.ini:\n[SDK]\nX=1', ['In A.ini:', '[SDK]', 'X=1']],
      ['one line', 'Turn it on', ['Turn it on']],
      ['empty', '', []],
      ['not a string', ['a'], []],
      ['absent', undefined, []],
    ];
    for (const [name, setup, want] of cases) {
      const { screen } = parseScreen(screenWith({}, { setup }));
      assert.deepEqual(screen.setup, want, name);
    }
  });
});

describe('screenRows', () => {
  test('cuts each line into runs of cells of one colour, size and video', () => {
    const { screen } = parseScreen(
      screenWith({
        0: {
          text: '    ' + 'ACT RTE ' + '       ' + '1/2' + '  ',
          color: '000022222222000000000000',
          small: '000000000000000000011100',
          reverse: '0'.repeat(24),
        },
        2: {
          text: 'KLAX            KSFO    ',
          color: '111133333333333344440000',
          small: '0'.repeat(24),
          reverse: '000000000000000011110000',
        },
        13: {
          text: '←→↑↓☐°                  ',
          color: '5'.repeat(24),
          small: '1'.repeat(24),
          reverse: '1'.repeat(24),
        },
      }),
    );
    const rows = screenRows(screen);
    assert.equal(rows.length, kRows);
    assert.deepEqual(rows[0], [
      plain('    '),
      { text: 'ACT RTE ', cells: 8, colour: 'green', small: false, reverse: false },
      plain('       '),
      { text: '1/2', cells: 3, colour: 'white', small: true, reverse: false },
      plain('  '),
    ]);
    assert.deepEqual(rows[2], [
      { text: 'KLAX', cells: 4, colour: 'cyan', small: false, reverse: false },
      { text: '            ', cells: 12, colour: 'magenta', small: false, reverse: false },
      { text: 'KSFO', cells: 4, colour: 'amber', small: false, reverse: true },
      plain('    '),
    ]);
    assert.deepEqual(rows[13], [
      { text: '←→↑↓☐°                  ', cells: 24, colour: 'red', small: true, reverse: true },
    ]);
    assert.deepEqual(rows[1], [plain(' '.repeat(24))]);
  });

  test('every row covers exactly 24 cells, however the line came', () => {
    const cases = [
      ['short text', { text: 'ABC', color: '2', small: '', reverse: '' }],
      [
        'long text',
        {
          text: 'X'.repeat(30),
          color: '1'.repeat(30),
          small: '1'.repeat(30),
          reverse: '0'.repeat(30),
        },
      ],
      ['no text', { color: '3'.repeat(24) }],
      ['text not a string', { text: 42 }],
      ['arrows', { text: '↑↓'.repeat(12) }],
      ['line is null', null],
      ['line is a string', 'HELLO'],
    ];
    for (const [name, line] of cases) {
      const { screen } = parseScreen(screenWith({ 5: line }));
      const row = screenRows(screen)[5];
      assert.equal(
        row.reduce((n, run) => n + run.cells, 0),
        kColumns,
        name,
      );
      assert.equal(
        [...row.map((run) => run.text).join('')].length,
        kColumns,
        `${name}: characters`,
      );
      for (const run of row)
        assert.equal([...run.text].length, run.cells, `${name}: run text length`);
    }
  });

  test('short text is padded with spaces and long text cut', () => {
    const { screen } = parseScreen(
      screenWith({
        3: { text: 'ABC', color: '2'.repeat(24), small: '0'.repeat(24), reverse: '0'.repeat(24) },
        4: {
          text: 'Y'.repeat(24) + 'TAIL',
          color: '0'.repeat(28),
          small: '0'.repeat(28),
          reverse: '0'.repeat(28),
        },
      }),
    );
    const rows = screenRows(screen);
    assert.deepEqual(rows[3], [
      { text: 'ABC' + ' '.repeat(21), cells: 24, colour: 'green', small: false, reverse: false },
    ]);
    assert.deepEqual(rows[4], [plain('Y'.repeat(24))]);
  });

  test('colour digits outside 0-5 and missing flags draw plain white', () => {
    const { screen } = parseScreen(
      screenWith({
        7: { text: 'ABCDEF' + ' '.repeat(18), color: '69x-2', small: '2', reverse: 'yes' },
      }),
    );
    assert.deepEqual(screenRows(screen)[7], [
      plain('ABCD'),
      { text: 'E', cells: 1, colour: 'green', small: false, reverse: false },
      plain('F' + ' '.repeat(18)),
    ]);
  });

  test('an unpowered screen draws nothing, whatever its lines hold', () => {
    const { screen } = parseScreen(
      screenWith(
        {
          0: {
            text: 'SHOULD NOT SHOW         ',
            color: '2'.repeat(24),
            small: '1'.repeat(24),
            reverse: '1'.repeat(24),
          },
        },
        { powered: false },
      ),
    );
    const rows = screenRows(screen);
    assert.equal(rows.length, kRows);
    for (const row of rows) assert.deepEqual(row, [plain(' '.repeat(24))]);
  });

  test('a screen with fewer lines gets blank rows below them', () => {
    const { screen } = parseScreen(
      JSON.stringify({
        side: 'L',
        link: 'connected',
        powered: true,
        seq: 1,
        lines: [{ text: 'TOP', color: '1', small: '0', reverse: '0' }],
      }),
    );
    const rows = screenRows(screen);
    assert.equal(rows.length, kRows);
    assert.deepEqual(rows[0], [
      { text: 'T', cells: 1, colour: 'cyan', small: false, reverse: false },
      plain('OP' + ' '.repeat(21)),
    ]);
    for (let r = 1; r < kRows; ++r) assert.deepEqual(rows[r], [plain(' '.repeat(24))], `row ${r}`);
  });
});

describe('the screen as keys', () => {
  test("a line's label and data rows press that side's line select key; title and scratchpad none", () => {
    const want = [null, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, null];
    assert.equal(want.length, kRows);
    want.forEach((n, row) => {
      for (const half of ['L', 'R'])
        assert.equal(lineKeyForRow(row, half), n && `${half}${n}`, `row ${row}, ${half}`);
    });
    for (const [row, half] of [
      [-1, 'L'],
      [14, 'R'],
      [1.5, 'L'],
      [2, 'C'],
      [2, undefined],
      [undefined, 'L'],
    ])
      assert.equal(lineKeyForRow(row, half), null, `${row} ${half}`);
  });

  test("the scratchpad's text and each row's text without the spaces around it", () => {
    const shown = (lines, powered = true) => parseScreen(screenWith(lines, { powered })).screen;
    const line = (text) => ({ ...blankLine(), text: text.padEnd(24) });
    const cases = [
      ['blank', {}, true, ''],
      ['typed', { [kScratchpadRow]: line('KSEA/KLAX') }, true, 'KSEA/KLAX'],
      ['spaces around', { [kScratchpadRow]: line('  FL 350 ') }, true, 'FL 350'],
      ['unpowered', { [kScratchpadRow]: line('KSEA') }, false, ''],
      ['another row only', { 12: line('<INDEX') }, true, ''],
    ];
    for (const [name, lines, powered, text] of cases)
      assert.equal(scratchpadText(shown(lines, powered)), text, name);
    assert.equal(scratchpadText(null), '');
    assert.equal(rowText(shown({ 0: line('   IDENT      1/2') }), 0), 'IDENT      1/2');
    assert.equal(kScratchpadRow, 13);
  });
});
