// node-simconnect, a real client of the simulator's protocol, against the fake simulator: what
// the fake answers and sends must be what clients of the real simulator read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { FakeSim, WAIT_MS } from './support/fakesim.mjs';
import { simconnect } from './support/calls.mjs';

const { Protocol, SimConnectConnection } = simconnect;

// The next `name` event of a node-simconnect connection, within WAIT_MS.
async function next(emitter, name) {
  const [value] = await once(emitter, name, { signal: AbortSignal.timeout(WAIT_MS) });
  return value;
}

// The `count` next `name` events, in order.
function collect(emitter, name, count) {
  return new Promise((resolve, reject) => {
    const got = [];
    const timer = setTimeout(() => reject(new Error(`only ${got.length} ${name} events`)), WAIT_MS);
    const take = (value) => {
      got.push(value);
      if (got.length === count) {
        clearTimeout(timer);
        emitter.off(name, take);
        resolve(got);
      }
    };
    emitter.on(name, take);
  });
}

// A screen's bytes, different for each seed.
function screenBytes(seed) {
  return Buffer.from(Array.from({ length: 1009 }, (_, i) => (i * 7 + seed) & 0xff));
}

function readScreen(recv) {
  return {
    requestID: recv.requestID,
    objectID: recv.objectID,
    defineID: recv.defineID,
    entryNumber: recv.entryNumber,
    outOf: recv.outOf,
    defineCount: recv.defineCount,
    data: recv.data.readBytes(1009),
    padding: recv.data.readBytes(recv.data.remaining()),
  };
}

const SCREEN_FIELDS = {
  requestID: 7,
  objectID: 0,
  defineID: 1,
  entryNumber: 1,
  outOf: 1,
  defineCount: 1,
};

test(
  'a whole session: open, calls, screens in every split and merge, an exception, quit',
  { timeout: 60000 },
  async () => {
    const fake = await FakeSim.start([
      '--app-name',
      'KittyHawk',
      '--app-version',
      '11.0.282174.999',
      '--library-version',
      '11.0.62651.3',
    ]);
    try {
      const { recvOpen, handle } = await simconnect.open('Corvanel', Protocol.KittyHawk, {
        host: '127.0.0.1',
        port: fake.port,
      });
      assert.deepEqual(
        [
          recvOpen.applicationName,
          recvOpen.applicationVersionMajor,
          recvOpen.applicationVersionMinor,
          recvOpen.applicationBuildMajor,
          recvOpen.applicationBuildMinor,
          recvOpen.simConnectVersionMajor,
          recvOpen.simConnectVersionMinor,
          recvOpen.simConnectBuildMajor,
          recvOpen.simConnectBuildMinor,
        ],
        ['KittyHawk', 11, 0, 282174, 999, 11, 0, 62651, 3],
      );

      const mapId = handle.mapClientEventToSimEvent(1, '#70166');
      handle.transmitClientEvent(0, 1, 0x20000000, 1, 16);
      handle.mapClientDataNameToID('PMDG_NG3_CDU_0', 1);
      handle.addToClientDataDefinition(1, 0, 1009, 0, 0xffffffff);
      handle.requestClientData(1, 7, 1, 3, 1, 0, 0, 0);
      for (const line of [
        'open 5 Corvanel',
        'map 1 #70166',
        'transmit 0 1 0x20000000 1 16',
        'mapdata 1 PMDG_NG3_CDU_0',
        'define 1 0 1009 0 0xffffffff',
        'request 1 7 1 3 1 0 0 0',
      ])
        await fake.record(line);

      // A screen in one write, then one written byte by byte.
      for (const [split, seed] of [
        [0, 1],
        [1, 2],
      ]) {
        await fake.do(`split ${split}`);
        const arriving = next(handle, 'clientData');
        await fake.do(`screen PMDG_NG3_CDU_0 hex ${screenBytes(seed).toString('hex')}`);
        assert.deepEqual(
          readScreen(await arriving),
          { ...SCREEN_FIELDS, data: screenBytes(seed), padding: Buffer.alloc(3) },
          `split ${split}`,
        );
      }
      await fake.do('split 0');

      // Area names are not case-sensitive; a text screen puts its rows in the CDU's layout
      // (column by column, 14 rows of 3-byte cells, then the powered byte).
      const texted = next(handle, 'clientData');
      await fake.do('screen pmdg_ng3_cdu_0 text HELLO|WORLD');
      const text = readScreen(await texted).data;
      assert.equal(
        [0, 1, 2, 3, 4].map((c) => String.fromCharCode(text[c * 14 * 3])).join(''),
        'HELLO',
      );
      assert.equal(
        [0, 1, 2, 3, 4].map((c) => String.fromCharCode(text[(c * 14 + 1) * 3])).join(''),
        'WORLD',
      );
      assert.equal(text[1008], 1);

      assert.equal(
        await fake.command('screen PMDG_NGX_CDU_0 hex 00'),
        'error screen: no request for PMDG_NGX_CDU_0',
      );

      // Two screens and an exception held, then sent in one write: all three, in order.
      await fake.do('merge on');
      const screens = collect(handle, 'clientData', 2);
      const refused = next(handle, 'exception');
      await fake.do(`screen PMDG_NG3_CDU_0 hex ${screenBytes(3).toString('hex')}`);
      await fake.do(`screen PMDG_NG3_CDU_0 hex ${screenBytes(4).toString('hex')}`);
      await fake.do(`exception 7 ${mapId} 2`);
      await fake.do('flush');
      assert.deepEqual(
        (await screens).map((s) => readScreen(s).data),
        [screenBytes(3), screenBytes(4)],
      );
      const exception = await refused;
      assert.deepEqual([exception.exception, exception.sendId, exception.index], [7, mapId, 2]);
      await fake.do('merge off');

      const quit = next(handle, 'quit');
      await fake.do('quit');
      await quit;
      handle.close();
    } finally {
      await fake.stop();
    }
  },
);

test(
  "a data area is read through each request's definition, and only when that part changed",
  { timeout: 60000 },
  async () => {
    const fake = await FakeSim.start(['--app-name', 'KittyHawk', '--app-version', '11.0.0.0']);
    try {
      const { handle } = await simconnect.open('Corvanel', Protocol.KittyHawk, {
        host: '127.0.0.1',
        port: fake.port,
      });
      // The area holds bytes before anyone asks: a request made now gets its part at once.
      const area = Buffer.from(Array.from({ length: 916 }, (_, i) => (i * 13 + 5) & 0xff));
      await fake.do(`poke PMDG_NG3_Data 0 ${area.toString('hex')}`);
      handle.mapClientDataNameToID('PMDG_NG3_Data', 5);
      handle.addToClientDataDefinition(2, 543, 10, 0, 0xffffffff);
      const first = next(handle, 'clientData');
      handle.requestClientData(5, 5, 2, 3, 1, 0, 0, 0);
      await fake.record('request 5 5 2 3 1 0 0 0');
      const got = await first;
      assert.deepEqual(
        [got.requestID, got.defineID, got.data.readBytes(10), got.data.remaining()],
        [5, 2, area.subarray(543, 553), 2],
      );

      // Bytes outside the part, and the same bytes again, send nothing; a change within it is
      // sent, and is the next message to come.
      const changed = next(handle, 'clientData');
      await fake.do('poke PMDG_NG3_Data 0 ffff');
      await fake.do(`poke PMDG_NG3_Data 543 ${area.subarray(543, 553).toString('hex')}`);
      await fake.do('poke pmdg_ng3_data 545 0101');
      const expected = Buffer.from(area.subarray(543, 553));
      expected[2] = 1;
      expected[3] = 1;
      assert.deepEqual((await changed).data.readBytes(10), expected);
      handle.close();
    } finally {
      await fake.stop();
    }
  },
);

test(
  'every protocol version node-simconnect speaks gets the open answer',
  { timeout: 60000 },
  async () => {
    const fake = await FakeSim.start(['--app-name', 'SunRise', '--app-version', '12.1.0.0']);
    try {
      for (const version of [Protocol.FSX_SP2, Protocol.KittyHawk, Protocol.SunRise]) {
        const { recvOpen, handle } = await simconnect.open('Corvanel', version, {
          host: '127.0.0.1',
          port: fake.port,
        });
        assert.equal(recvOpen.applicationName, 'SunRise');
        assert.equal(recvOpen.applicationVersionMinor, 1);
        await fake.record(`open ${version} Corvanel`);
        const from = fake.lines.length;
        handle.close();
        await fake.record('disconnected', from);
      }
    } finally {
      await fake.stop();
    }
  },
);

test(
  'an open in a version the simulator does not speak gets the mismatch exception or a close',
  { timeout: 60000 },
  async () => {
    for (const mode of ['exception', 'close']) {
      const fake = await FakeSim.start(['--accept', '5', '--mismatch', mode]);
      try {
        const connection = new SimConnectConnection('Corvanel', Protocol.FSX_SP2);
        connection.on('error', () => {}); // the open timer reports a connection the fake closed
        const outcome =
          mode === 'exception' ? next(connection, 'exception') : next(connection, 'close');
        connection.connect({ host: '127.0.0.1', port: fake.port });
        const got = await outcome;
        if (mode === 'exception')
          assert.deepEqual(
            [got.exception, got.sendId, got.index],
            [5, 0, 0],
            'VERSION_MISMATCH for the open (send id 0)',
          );
        await fake.record('open 4 Corvanel');
        connection.close();
      } finally {
        await fake.stop();
      }
    }
  },
);

test(
  'a simulator that never answers the open leaves node-simconnect to its own time-out',
  { timeout: 60000 },
  async () => {
    const fake = await FakeSim.start(['--no-open-answer']);
    try {
      await assert.rejects(
        simconnect.open('Corvanel', Protocol.KittyHawk, { host: '127.0.0.1', port: fake.port }),
        /Open timeout/,
      );
      await fake.record('open 5 Corvanel');
    } finally {
      await fake.stop();
    }
  },
);
