// The CDU page in Chromium against the real Linux program and its stand-in CDU pair:
// starting both, reading the page's screen rows, and the stand-in's presses.
import { kWindows, openCduWindow } from './cdu_fixture.mjs';
import { Program } from './program.mjs';

export const kColumns = 24;
export const kScratchpadRow = 13;

// `text` as the stand-in centres a title on a 24-column row.
export function centred(text) {
  const left = Math.floor((kColumns - text.length) / 2);
  return ' '.repeat(left) + text + ' '.repeat(kColumns - left - text.length);
}

// Opens a browser window showing the CDU page at `base`/cdu + `query` once its first
// screen is drawn. `program` is started with `args` unless given; `base` is the
// program's address unless given (e.g. a proxy in front of it). Returns
// { program, browser, page, close() }; close() ends the program only if it started it.
export async function openProgramCdu({
  window = kWindows.phone,
  query = '',
  program = null,
  args = [],
  base = null,
} = {}) {
  const ownProgram = !program;
  program ??= await Program.start({ args });
  const opened = await openCduWindow({
    window,
    url: `${base ?? program.url.replace(/\/$/, '')}/cdu${query}`,
    level: 'ok',
    stop: async () => {
      if (ownProgram) await program.stop();
    },
  });
  return { program, ...opened };
}

// The text of every row of the page's screen.
export function screenText(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('#screen .row')].map((row) => row.textContent),
  );
}

// Waits until row `row` of the page's screen reads `text`, padded to 24 columns.
export async function waitForRow(page, row, text, timeout = 5_000) {
  const want = text.padEnd(kColumns);
  try {
    await page.waitForFunction(
      ([row, want]) => document.querySelectorAll('#screen .row')[row]?.textContent === want,
      [row, want],
      { timeout },
    );
  } catch (error) {
    const rows = await screenText(page).catch(() => []);
    throw new Error(
      `row ${row} never read ${JSON.stringify(want)}; it reads ${JSON.stringify(rows[row])}\n${error.message}`,
    );
  }
}

// The stand-in's key presses from the program's line `from` on: [{ name, event }].
export function presses(program, from = 0) {
  return program
    .transmits(from)
    .filter((t) => t.action === 'press')
    .map(({ name, event }) => ({ name, event }));
}

// Waits until the stand-in has had `count` presses since line `from`; returns them.
export async function waitForPresses(program, count, from = 0, timeoutMs = 10_000) {
  await program.waitUntil(
    () => presses(program, from).length >= count,
    timeoutMs,
    `${count} presses`,
  );
  return presses(program, from);
}

// What the status strip shows: the program's lamp and text, the simulator's, the
// failure line.
export function strip(page) {
  return page.evaluate(() => ({
    program: document.getElementById('program-lamp').dataset.level,
    programText: document.getElementById('program-text').textContent,
    simulator: document.getElementById('sim-text').textContent,
    failure: document.getElementById('failure').textContent,
    failed: [...document.querySelectorAll('button.failed')].map((b) => b.dataset.key),
  }));
}

// The strip while the program and its stand-in are connected and no tap has failed.
export const kStripAllWell = Object.freeze({
  program: 'ok',
  programText: 'Corvanel',
  simulator: 'Connected to Corvanel stand-in',
  failure: '',
  failed: [],
});

export const key = (name) => `button[data-key="${name}"]`;
