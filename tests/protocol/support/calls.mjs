// The list of calls in calls.txt (the form of tests/fakesim/call_lines.h), and the same calls
// made through node-simconnect.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
export const simconnect = require('node-simconnect');

export const callsPath = new URL('../calls.txt', import.meta.url);

// The calls of calls.txt, the open line naming protocol version `version`.
export function callLines(version) {
  return readFileSync(callsPath, 'utf8')
    .split('\n')
    .filter((line) => line && !line.startsWith('#'))
    .map((line) => line.replace(/^open \d+ /, `open ${version} `));
}

// The name of an open line.
export function openName(line) {
  return line.split(' ').slice(2).join(' ');
}

// Makes one call of a line (not the open) through a node-simconnect handle.
export function callWithNode(handle, line) {
  const [verb, ...rest] = line.split(' ');
  const n = rest.map((word) => Number(word));
  const name = rest.slice(1).join(' ');
  switch (verb) {
    case 'map':
      return handle.mapClientEventToSimEvent(n[0], name);
    case 'transmit':
      return handle.transmitClientEvent(n[0], n[1], n[2], n[3], n[4]);
    case 'mapdata':
      return handle.mapClientDataNameToID(name, n[0]);
    case 'define':
      return handle.addToClientDataDefinition(n[0], n[1], n[2], n[3], n[4]);
    case 'request':
      return handle.requestClientData(n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7]);
    default:
      throw new Error(`no such call: ${line}`);
  }
}
