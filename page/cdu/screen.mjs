// The CDU screen as the program sends it (one JSON object per side) turned into what the
// page draws: 14 rows of 24 cells, each row cut into runs of cells that look alike.
// No DOM here.

export const kRows = 14;
export const kColumns = 24;

// Colour digits of the program's "color" strings, in digit order.
export const kColours = Object.freeze(['white', 'cyan', 'green', 'magenta', 'amber', 'red']);

// The link states the program reports; anything else is shown as it comes.
export const kLinks = Object.freeze(['connected', 'not-running', 'no-library', 'no-screen']);

// How the program reaches the simulator: its client library, its own network client, or
// (Linux) its built-in stand-in.
export const kVias = Object.freeze(['library', 'network', 'stand-in']);

// The CDU's lights beside its keys, by their names in the program's "lights".
export const kLights = Object.freeze(['exec', 'msg', 'fail', 'ofst', 'call']);

// All lights out: what a page shows while nothing is known of them.
export const kLightsOut = Object.freeze(Object.fromEntries(kLights.map((name) => [name, false])));

// Reads the data of one screen event. Returns { ok: true, screen } with
//   screen = { side, link, simulator, via, powered, seq, lines, lights, setup }
// (simulator: the simulator's name from its answer, '' without a session; via: one of kVias,
// or whatever else the program says; lights: each of kLights true or false, lit only when
// the program says true; setup: the lines that tell what to turn on for a side whose screen
// does not come, [] when there are none)
// where lines holds exactly kRows line objects as sent (missing ones undefined), or
// { ok: false, why } when the data is not a screen at all (not JSON, not an object).
// A screen that is merely short or odd is still a screen: screenRows() pads it.
export function parseScreen(data) {
  let value;
  try {
    value = JSON.parse(data);
  } catch {
    return { ok: false, why: 'not JSON' };
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    return { ok: false, why: 'not a JSON object' };
  }
  const lines = Array.isArray(value.lines) ? value.lines.slice(0, kRows) : [];
  const lights = Object.fromEntries(kLights.map((name) => [name, value.lights?.[name] === true]));
  const setup = typeof value.setup === 'string' && value.setup ? value.setup.split('\n') : [];
  return {
    ok: true,
    screen: {
      side: typeof value.side === 'string' ? value.side : '',
      link: typeof value.link === 'string' ? value.link : '',
      simulator: typeof value.simulator === 'string' ? value.simulator : '',
      via: typeof value.via === 'string' ? value.via : '',
      powered: value.powered === true,
      seq: Number.isSafeInteger(value.seq) ? value.seq : null,
      lines,
      lights,
      setup,
    },
  };
}

// The lights to show for the state of the page's screen stream (see describeStatus): the
// screen's while screens come, all out before the first and while the program is not heard.
export function lightsShown({ reachable, screen }) {
  return reachable && screen ? screen.lights : kLightsOut;
}

// One cell's look: colour name, small font, reverse video.
function cellLook(line, column) {
  const digit = typeof line?.color === 'string' ? line.color[column] : undefined;
  const colour = kColours[Number(digit)] ?? 'white';
  const small = typeof line?.small === 'string' && line.small[column] === '1';
  const reverse = typeof line?.reverse === 'string' && line.reverse[column] === '1';
  return { colour, small, reverse };
}

// The characters of a line's text, one per cell: split by code point (the arrows and
// the box are one cell each), cut or padded with spaces to kColumns.
function lineCells(line) {
  const chars = typeof line?.text === 'string' ? Array.from(line.text) : [];
  chars.length = Math.min(chars.length, kColumns);
  while (chars.length < kColumns) chars.push(' ');
  return chars;
}

// The rows to draw for a screen from parseScreen(): kRows arrays of runs, each run
//   { text, cells, colour, small, reverse }
// covering `cells` consecutive cells (text holds that many code points), the runs of a
// row covering its kColumns cells from left to right. An unpowered screen is all blank:
// one plain white run of spaces per row. Colour digits outside 0-5 draw white.
export function screenRows(screen) {
  const rows = [];
  for (let r = 0; r < kRows; ++r) {
    const line = screen?.powered ? screen.lines?.[r] : undefined;
    const chars = lineCells(line);
    const runs = [];
    for (let c = 0; c < kColumns; ++c) {
      const look = cellLook(line, c);
      const last = runs[runs.length - 1];
      if (
        last &&
        last.colour === look.colour &&
        last.small === look.small &&
        last.reverse === look.reverse
      ) {
        last.text += chars[c];
        last.cells += 1;
      } else {
        runs.push({ text: chars[c], cells: 1, ...look });
      }
    }
    rows.push(runs);
  }
  return rows;
}

// The row the scratchpad is on: the last.
export const kScratchpadRow = kRows - 1;

// A row's text as read aloud: its characters with the spaces at either end taken off ('' for
// a blank or unpowered row).
export function rowText(screen, row) {
  return screen?.powered ? lineCells(screen.lines?.[row]).join('').trim() : '';
}

// The scratchpad's text as the page sees it: '' when it is empty or the screen is unpowered.
export function scratchpadText(screen) {
  return rowText(screen, kScratchpadRow);
}

// The line select key that a tap on screen row `row` (0 = the title) presses on side `half`
// ('L' for the left half of the screen, 'R' for the right): rows 1 and 2, a line's label
// and its data, belong to key 1, rows 3 and 4 to key 2, and so on to rows 11 and 12; the
// title and the scratchpad belong to none (null).
export function lineKeyForRow(row, half) {
  if (!Number.isInteger(row) || row < 1 || row > 12 || (half !== 'L' && half !== 'R')) return null;
  return `${half}${Math.ceil(row / 2)}`;
}
