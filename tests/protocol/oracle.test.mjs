// The program's own protocol client against node-simconnect, an independent client of the same
// protocol: both make the calls of calls.txt to the fake simulator in raw mode, once per
// protocol version (the program's client held to that one version by the driver,
// protocol_calls, which makes the calls through it and runs it in the program's event loop),
// and every message must be the same, byte for byte, but for the send id, which
// node-simconnect counts from 0 and the program from 1 (the Java client of the protocol,
// jSimConnect, also starts at 1; the simulator only echoes the id back in exceptions).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { FakeSim, WAIT_MS } from './support/fakesim.mjs';
import { simconnect, callLines, openName, callWithNode } from './support/calls.mjs';

const run = promisify(execFile);

function driverPath() {
  const path = process.env.CORVANEL_PROTOCOL_CALLS;
  if (!path)
    throw new Error('CORVANEL_PROTOCOL_CALLS names the protocol driver (see tests/protocol/run)');
  return path;
}

// The raw messages and call lines of each connection the fake recorded.
function sessions(records) {
  const result = [];
  for (const line of records) {
    if (line === 'connected') result.push({ raw: [], lines: [] });
    else if (line === 'disconnected') continue;
    else if (line.startsWith('raw ')) result.at(-1).raw.push(Buffer.from(line.slice(4), 'hex'));
    else result.at(-1).lines.push(line);
  }
  return result;
}

async function nodeSession(fake, lines) {
  const from = fake.lines.length;
  const { recvOpen, handle } = await simconnect.open(
    openName(lines[0]),
    Number(lines[0].split(' ')[1]),
    {
      host: '127.0.0.1',
      port: fake.port,
    },
  );
  assert.equal(recvOpen.applicationName, 'FakeSim');
  for (const line of lines.slice(1)) callWithNode(handle, line);
  await fake.record(lines.at(-1), from);
  handle.close();
  await fake.record('disconnected', from);
}

async function programSession(fake, lines, version) {
  const from = fake.lines.length;
  const dir = mkdtempSync(join(tmpdir(), 'corvanel-calls-'));
  try {
    const file = join(dir, 'calls.txt');
    writeFileSync(file, lines.join('\n') + '\n');
    const { stdout } = await run(driverPath(), ['--port', String(fake.port), '--calls', file], {
      timeout: WAIT_MS,
    });
    assert.match(
      stdout,
      new RegExp(
        `^open-reply FakeSim 11\\.0\\.282174\\.999 11\\.0\\.62651\\.3 protocol ${version}\\n`,
      ),
    );
    assert.match(stdout, new RegExp(`\\nsent ${lines.length}\\n$`));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  await fake.record('disconnected', from);
}

const FIELDS = ['size', 'version', 'call id', 'send id'];

for (const version of [4, 5, 6]) {
  test(
    `protocol ${version}: the program's client makes node-simconnect's calls, byte for byte`,
    { timeout: 60000 },
    async () => {
      const fake = await FakeSim.start(['--raw']);
      try {
        const lines = callLines(version);
        await nodeSession(fake, lines);
        await programSession(fake, lines, version);
        const [theirs, ours] = sessions(fake.records());
        // Both said what the list says, as the fake reads it.
        assert.deepEqual(theirs.lines, lines, 'node-simconnect');
        assert.deepEqual(ours.lines, lines, 'the program');
        assert.equal(ours.raw.length, theirs.raw.length);
        for (let i = 0; i < ours.raw.length; ++i) {
          const a = ours.raw[i];
          const b = theirs.raw[i];
          for (let w = 0; w < 3; ++w)
            assert.equal(a.readUInt32LE(4 * w), b.readUInt32LE(4 * w), `${lines[i]}: ${FIELDS[w]}`);
          assert.equal(a.readUInt32LE(4), version, `${lines[i]}: the session's version`);
          assert.equal(
            a.readUInt32LE(12),
            i + 1,
            `${lines[i]}: the program counts send ids from 1`,
          );
          assert.equal(
            b.readUInt32LE(12),
            i,
            `${lines[i]}: node-simconnect counts send ids from 0`,
          );
          assert.ok(
            a.subarray(16).equals(b.subarray(16)),
            `${lines[i]}: the fields differ\nours:   ${a.subarray(16).toString('hex')}\ntheirs: ${b.subarray(16).toString('hex')}`,
          );
        }
      } finally {
        await fake.stop();
      }
    },
  );
}
