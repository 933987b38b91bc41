// What the status strip says. No DOM here.

import { keyTitle } from './keys.mjs';

// Each link state the program reports: the strip's short word on the simulator, how it
// looks (ok / warn) and the one line that tells the pilot what to do about it.
const kLinkStatus = {
  connected: { text: 'Simulator connected', level: 'ok', hint: '' },
  'not-running': {
    text: 'Simulator not running',
    level: 'warn',
    hint: 'Start the flight simulator on the PC that runs Corvanel',
  },
  'no-library': {
    text: 'No simulator library',
    level: 'warn',
    hint: "Corvanel could not load the simulator's client library",
  },
  'no-screen': {
    text: 'No CDU screen',
    level: 'warn',
    hint: "Turn on the CDU broadcast in the 737's options file",
  },
};

// The strip's word for a connected simulator: its name as it answered, when it gave one.
function connectedText(screen) {
  return screen.simulator ? `Connected to ${screen.simulator}` : kLinkStatus.connected.text;
}

// Over the network the simulator may be running and still not take clients from other PCs.
// (Through the simulator's pipe, "pipe", or its library it is on this PC: the hints above.)
const kNetworkHints = {
  'not-running':
    "Start the flight simulator, and let its SimConnect take network clients (see Corvanel's README)",
};

export const kUnpoweredHint = 'The CDU has no power';
export const kReconnectingHint = 'Reconnecting by itself: is Corvanel still running?';

// The strip's first two lines for the state of the page's screen stream:
//   reachable  null before the first screen came, true while screens come, false after
//              the stream broke and until a screen comes again
//   screen     the last screen from parseScreen(), or null
// Returns { program: { text, level }, simulator: { text, level } | null, hint, setup } with
// level one of ok / warn / bad / wait; simulator is null while the program is not heard.
// setup is the lines to show in place of the screen for a side whose screen does not come
// (what the program says to turn on for that simulator), else []; hint is then those lines
// as one.
export function describeStatus({ reachable, screen }) {
  if (reachable === null || (reachable && !screen)) {
    return {
      program: { text: 'Connecting…', level: 'wait' },
      simulator: null,
      hint: '',
      setup: [],
    };
  }
  if (!reachable) {
    return {
      program: { text: 'Corvanel not reachable', level: 'bad' },
      simulator: null,
      hint: kReconnectingHint,
      setup: [],
    };
  }
  const program = { text: 'Corvanel', level: 'ok' };
  const known = Object.hasOwn(kLinkStatus, screen.link) ? kLinkStatus[screen.link] : null;
  if (!known) {
    return {
      program,
      simulator: { text: `Simulator: ${screen.link || 'unknown'}`, level: 'warn' },
      hint: '',
      setup: [],
    };
  }
  const networkHint =
    screen.via === 'network' && Object.hasOwn(kNetworkHints, screen.link)
      ? kNetworkHints[screen.link]
      : '';
  const setup = screen.link === 'no-screen' ? (screen.setup ?? []) : [];
  const hint =
    networkHint || setup.join(' ') || known.hint || (screen.powered ? '' : kUnpoweredHint);
  const text = screen.link === 'connected' ? connectedText(screen) : known.text;
  return { program, simulator: { text, level: known.level }, hint, setup };
}

// The strip's line for a tap that failed: "Not sent: EXEC — Simulator not connected"; for
// one whose fate the page could not learn (unsure: it may have been pressed before the
// program stopped taking it), "Not confirmed: EXEC — No answer from the program".
export function failureText(name, why, unsure = false) {
  return `${unsure ? 'Not confirmed' : 'Not sent'}: ${keyTitle(name)} — ${why}`;
}
