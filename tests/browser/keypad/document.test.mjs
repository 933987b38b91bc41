// The keypad document as served and as Chromium builds it: every element, attribute,
// label and white-space text node, compared with the layout tables below.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { rawGet } from '../support/http.mjs';
import { kKeyNames, labelHtml } from '../support/keys.mjs';
import { useKeypad } from '../support/fixture.mjs';

const kTitle = 'Corvanel by the Corvanel developers';
const kDeveloperPage = 'https://corvanel.example/';

// ---- the layout, as data ----------------------------------------------------------

const kLineKey = 'width:75px;height:45px';
const kPageKey = 'width:75px;height:55px';
const kPadKey = 'width:52px;height:52px';

const el = (tag, attrs = {}, ...children) => ({ tag, attrs, children });

function button(name, style) {
  const label = labelHtml(name)
    .split('<br>')
    .flatMap((part, i) => (i ? [el('br'), part] : [part]));
  return el('button', { style, onclick: `on_pb('${name}');` }, ...label);
}

// A cell: empty (one space), one button (lead, button, one space) or several buttons
// (each after a tab, nothing behind the last).
function cell(attrs, style, names = [], lead = '\t') {
  if (names.length === 0) return el('td', attrs, ' ');
  if (names.length === 1) return el('td', attrs, lead, button(names[0], style), ' ');
  return el('td', attrs, ...names.flatMap((name) => ['\t', button(name, style)]));
}

const table = (...rows) => el('table', { width: '500', border: '0' }, el('tbody', {}, ...rows));
const row = (...cells) => el('tr', {}, ...cells);

function lineKeyRow(l1, l2, r1, r2) {
  return row(
    cell({ width: '80', height: '50' }, kLineKey, [l1]),
    cell({ width: '80' }, kLineKey, [l2]),
    cell({ width: '80' }),
    cell({ width: '80' }),
    cell({ width: '80' }, kLineKey, [r1]),
    cell({ width: '80' }, kLineKey, [r2]),
  );
}

function pageKeyRow(...names) {
  return row(
    ...names.map((name, i) =>
      cell(i === 0 ? { width: '80', height: '58' } : { width: '80' }, kPageKey, [name]),
    ),
  );
}

const kUpperTable = table(
  lineKeyRow('L1', 'L2', 'R1', 'R2'),
  lineKeyRow('L3', 'L4', 'R3', 'R4'),
  lineKeyRow('L5', 'L6', 'R5', 'R6'),
  row(
    el(
      'td',
      { width: '500', height: '40', colspan: '6' },
      el('input', { type: 'text', id: 'cdu_input', style: 'border:0' }),
    ),
  ),
  pageKeyRow('INIT_REF', 'RTE', 'CLB', 'CRZ', 'DES'),
  pageKeyRow('MENU', 'LEGS', 'DEP_ARR', 'HOLD', 'PROG', 'EXEC'),
);

function lowerPageRow(left, right, letters) {
  return row(
    cell({ width: '80', height: '58' }, kPageKey, [left], ' '),
    cell({ width: '80', height: '58' }, kPageKey, [right], ' '),
    cell({ width: '40' }),
    cell({ width: '300' }, kPadKey, letters),
  );
}

function lowerPadRow(digits, letters) {
  return row(
    cell({ width: '200', height: '60', colspan: '3' }, kPadKey, digits),
    cell({ width: '300' }, kPadKey, letters),
  );
}

const kLowerTable = table(
  lowerPageRow('N1_LIMIT', 'FIX', ['A', 'B', 'C', 'D', 'E']),
  lowerPageRow('PREV_PAGE', 'NEXT_PAGE', ['F', 'G', 'H', 'I', 'J']),
  lowerPadRow(['1', '2', '3'], ['K', 'L', 'M', 'N', 'O']),
  lowerPadRow(['4', '5', '6'], ['P', 'Q', 'R', 'S', 'T']),
  lowerPadRow(['7', '8', '9'], ['U', 'V', 'W', 'X', 'Y']),
  lowerPadRow(['.', '0', 'PLUS_MINUS'], ['Z', 'SPACE', 'DEL', 'SLASH', 'CLR']),
);

const kFooter = [
  'Please support the developer if you like this software!',
  el('br'),
  '(Donate at ',
  el('a', { href: kDeveloperPage }, kDeveloperPage),
  ')',
];

const kHead = [
  el('meta', { 'http-equiv': 'content-type', content: 'text/html; charset=UTF-8' }),
  el('meta', { name: 'viewport', content: 'width=500' }),
  el('title', {}, kTitle),
  el('script', { type: 'text/javascript' }),
];

// ---- reading the DOM --------------------------------------------------------------

// The tree below `selector` as plain data: elements as { tag, attrs, children },
// text nodes as their exact text. A script's text is left out (its behaviour is
// tested by tapping), and so is anything that is neither element nor text, which
// is reported as such.
function readTree(page, selector) {
  return page.evaluate((selector) => {
    const read = (node) => {
      if (node.nodeType === Node.TEXT_NODE) return node.data;
      if (node.nodeType !== Node.ELEMENT_NODE) return { nodeType: node.nodeType };
      const attrs = {};
      for (const a of node.attributes) attrs[a.name] = a.value;
      const tag = node.tagName.toLowerCase();
      return { tag, attrs, children: tag === 'script' ? [] : [...node.childNodes].map(read) };
    };
    return read(document.querySelector(selector));
  }, selector);
}

// ---- the tests --------------------------------------------------------------------

describe('the keypad document', { timeout: 120_000 }, () => {
  let program;
  let page;
  useKeypad((k) => ({ program, page } = k));

  test('is served as one line of ASCII with its exact byte count, the same every time', async () => {
    const first = await rawGet(program.port, '/');
    const second = await rawGet(program.port, '/');
    const length = first.body.length;

    assert.equal(
      first.header.toString('latin1'),
      'HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: ' +
        String(length).padStart(8, '0') +
        '\r\n\r\n',
    );
    assert.equal(first.header.length, 70);
    assert.equal(first.extra, 0, 'bytes behind the body');
    assert.ok(
      second.header.equals(first.header) && second.body.equals(first.body),
      'a second GET / gets other bytes',
    );

    const text = first.body.toString('latin1');
    assert.ok(text.startsWith('<html><head>'), 'the document begins with the html element');
    assert.ok(text.endsWith('</body></html>'), 'the document ends with the html element');
    for (let i = 0; i < first.body.length; i++) {
      const byte = first.body[i];
      assert.ok(byte === 0x09 || (byte >= 0x20 && byte <= 0x7e), `byte ${i} is ${byte}`);
    }
    assert.ok(!text.includes('%'), 'the document holds a %');
    assert.ok(!text.includes('$LENGTH$'), 'the document holds the length marker');
  });

  test('puts no white space between tags outside the cells', async () => {
    const { body } = await rawGet(program.port, '/');
    const text = body.toString('latin1');
    // Tabs stand only before buttons, and only inside cells.
    const tabs = [...text.matchAll(/\t/g)].length;
    const tabbed = [...text.matchAll(/\t<button /g)].length;
    assert.equal(tabs, tabbed, 'a tab that is not before a button');
    assert.equal(tabbed, 65, 'buttons after a tab (69 less the four after a space)');
    assert.deepEqual(text.match(/>\s+<\/?(html|head|meta|title|script|body|table|tr)\b/g), null);
    assert.deepEqual(text.match(/<\/(tr|table|td)>\s+</g), null);
  });

  test('has a head of four elements: content type, viewport, title and script', async () => {
    const head = await readTree(page, 'head');
    assert.deepEqual(head.children, kHead);
    assert.equal(await page.title(), kTitle);
    assert.deepEqual(await page.evaluate(() => [typeof window.initialize, typeof window.on_pb]), [
      'function',
      'function',
    ]);
  });

  test('has a body of the two tables and the footer, styled and loaded as given', async () => {
    const html = await readTree(page, 'html');
    assert.deepEqual(
      html.children.map((c) => c.tag),
      ['head', 'body'],
    );
    const body = html.children[1];
    assert.deepEqual(body.attrs, { style: 'margin:0px; padding:0px;', onload: 'initialize()' });
    assert.deepEqual(body.children.slice(2), kFooter);
    assert.equal(body.children.length, 2 + kFooter.length);
  });

  test('lays out the upper table row by row, cell by cell', async () => {
    const upper = await readTree(page, 'body > table:nth-of-type(1)');
    assert.equal(upper.children[0].children.length, 6, 'rows');
    for (const [i, expected] of kUpperTable.children[0].children.entries()) {
      assert.deepEqual(upper.children[0].children[i], expected, `upper table, row ${i + 1}`);
    }
    assert.deepEqual(upper, kUpperTable);
  });

  test('lays out the lower table row by row, cell by cell', async () => {
    const lower = await readTree(page, 'body > table:nth-of-type(2)');
    assert.equal(lower.children[0].children.length, 6, 'rows');
    for (const [i, expected] of kLowerTable.children[0].children.entries()) {
      assert.deepEqual(lower.children[0].children[i], expected, `lower table, row ${i + 1}`);
    }
    assert.deepEqual(lower, kLowerTable);
  });

  test('has 69 buttons, one per key, labelled as the keypad labels them', async () => {
    const buttons = await page.$$eval('button', (all) =>
      all.map((b) => ({ onclick: b.getAttribute('onclick'), label: b.innerHTML })),
    );
    assert.equal(buttons.length, 69);
    const byName = new Map(
      buttons.map((b) => [/^on_pb\('(.*)'\);$/.exec(b.onclick)?.[1], b.label]),
    );
    assert.deepEqual([...byName.keys()].sort(), [...kKeyNames].sort());
    for (const name of kKeyNames) {
      assert.equal(byName.get(name), labelHtml(name), `label of ${name}`);
    }
    assert.ok(!buttons.some((b) => b.onclick.includes('START')), 'a button sends START');
  });

  test('has an empty scratchpad field that is the only input', async () => {
    const inputs = await page.$$eval('input', (all) =>
      all.map((i) => ({ id: i.id, value: i.value })),
    );
    assert.deepEqual(inputs, [{ id: 'cdu_input', value: '' }]);
  });
});
