// The CDU page and the real program over time: a page stays open while the program
// stops and starts again on the same port, shows the loss and comes back by itself with
// the new program's screen; a program frozen for 5 s (SIGSTOP) is shown as not reachable
// within 5 s, and what was tapped meanwhile is never pressed and shows as not sent; a
// repeated load is answered with 304 for the page's files.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { openBrowser } from '../support/browser.mjs';
import { kWindows } from '../support/cdu_fixture.mjs';
import { kPageDir } from '../support/fake_cdu.mjs';
import { Program } from '../support/program.mjs';
import { LoopbackProxy } from '../support/proxy.mjs';
import {
  centred,
  key,
  kScratchpadRow,
  kStripAllWell,
  openProgramCdu,
  presses,
  strip,
  waitForPresses,
  waitForRow,
} from '../support/program_cdu.mjs';

describe('the program stops and starts again', { timeout: 90_000 }, () => {
  let first;
  let second;
  let cdu;

  after(async () => {
    await cdu?.close();
    await first?.stop();
    await second?.stop();
  });

  test("the page shows the loss and, without a reload, the new program's screen", async () => {
    first = await Program.start();
    cdu = await openProgramCdu({ window: kWindows.phone, program: first });
    const { page } = cdu;
    await page.evaluate(() => {
      window.loadedOnce = true;
    });
    for (const name of ['A', 'B']) await page.tap(key(name));
    await waitForRow(page, kScratchpadRow, 'AB');

    const stopped = await first.stop();
    assert.equal(stopped.code, 0, `the first program ended cleanly: ${JSON.stringify(stopped)}`);
    await page.waitForFunction(
      () => document.getElementById('program-lamp').dataset.level === 'bad',
    );
    const lost = await page.evaluate(() => ({
      text: document.getElementById('program-text').textContent,
      hint: document.getElementById('hint').textContent,
      stale: document.getElementById('screen').classList.contains('stale'),
    }));
    assert.deepEqual(lost, {
      text: 'Corvanel not reachable',
      hint: 'Reconnecting by itself: is Corvanel still running?',
      stale: true,
    });
    await sleep(2_500); // a few of the page's tries go to a closed port

    second = await Program.start({ args: ['--port', String(first.port)] });
    assert.equal(second.port, first.port, 'the second program listens where the first did');
    // The second stand-in starts with an empty scratchpad: its screen, not the old one.
    await waitForRow(page, kScratchpadRow, '', 10_000);
    await waitForRow(page, 0, centred('STAND-IN CDU L'));
    const back = await page.evaluate(() => ({
      stale: document.getElementById('screen').classList.contains('stale'),
      loadedOnce: window.loadedOnce === true,
    }));
    assert.deepEqual(back, { stale: false, loadedOnce: true }, 'shown again, on the same page');
    assert.deepEqual(await strip(page), kStripAllWell);

    // And the page's taps reach the new program.
    const from = second.mark();
    await page.tap(key('C'));
    await waitForRow(page, kScratchpadRow, 'C');
    assert.deepEqual(
      (await waitForPresses(second, 1, from)).map((p) => p.name),
      ['C'],
    );
  });
});

describe('the program frozen for 5 s', { timeout: 90_000 }, () => {
  let cdu;

  after(async () => {
    await cdu?.close();
  });

  test('the strip changes within 5 s, and taps made meanwhile are not pressed after it goes on and show as not sent', async () => {
    cdu = await openProgramCdu({ window: kWindows.phone });
    const { program, page } = cdu;
    for (const name of ['A', 'B']) await page.tap(key(name));
    await waitForRow(page, kScratchpadRow, 'AB');
    const from = program.mark();

    program.pause();
    const pausedAt = Date.now();
    try {
      // A tap before the page can know: it goes, and waits in the program's socket.
      await sleep(1_000);
      await page.tap(key('K'));
      await page.waitForFunction(
        () => document.getElementById('program-lamp').dataset.level === 'bad',
        null,
        { timeout: 10_000 },
      );
      const seenAfter = Date.now() - pausedAt;
      console.log(`# the strip said "not reachable" ${seenAfter} ms into the freeze`);
      assert.ok(seenAfter < 5_000, `the strip changed after ${seenAfter} ms`);
      const lost = await page.evaluate(() => ({
        text: document.getElementById('program-text').textContent,
        stale: document.getElementById('screen').classList.contains('stale'),
      }));
      assert.deepEqual(lost, { text: 'Corvanel not reachable', stale: true });
      // A tap the page knows it cannot deliver: refused at once.
      await page.tap(key('Q'));
      assert.equal(
        await page.textContent('#failure'),
        'Not sent: Q — Corvanel not reachable',
        'refused at once',
      );
      await sleep(Math.max(0, 5_000 - (Date.now() - pausedAt)));
    } finally {
      program.resume();
    }

    // The program reads what waited for it: K, more than 2 s after its finger, is refused.
    await page.waitForFunction(
      () => document.getElementById('failure').textContent.includes(' K '),
      null,
      { timeout: 10_000 },
    );
    const state = await strip(page);
    assert.equal(state.failure, 'Not sent: K — Tap came too late');
    assert.ok(state.failed.includes('K'), 'K is marked');
    await page.waitForFunction(
      () => document.getElementById('program-lamp').dataset.level === 'ok',
      null,
      { timeout: 10_000 },
    );
    await waitForRow(page, kScratchpadRow, 'AB');

    // Taps go again, and of those made meanwhile none was pressed.
    await page.tap(key('C'));
    await waitForRow(page, kScratchpadRow, 'ABC');
    await sleep(500);
    assert.deepEqual(
      presses(program, from).map((p) => p.name),
      ['C'],
      'only the tap after the freeze was pressed',
    );
  });
});

// The page's files: what the program serves them under, and their bytes on disk.
const kFiles = fs.readdirSync(kPageDir).map((name) => ({
  name,
  path: name === 'index.html' ? '/cdu' : `/cdu/${name}`,
  bytes: fs.readFileSync(new URL(name, `file://${kPageDir}`)),
}));

describe('a repeated load', { timeout: 60_000 }, () => {
  let program;

  before(async () => {
    program = await Program.start();
  });

  after(async () => {
    await program?.stop();
  });

  test('each file answers 304 to its own ETag, and 200 with its bytes otherwise', async () => {
    for (const { name, path, bytes } of kFiles) {
      const url = `${program.url.replace(/\/$/, '')}${path}`;
      const full = await fetch(url);
      const etag = full.headers.get('etag');
      assert.equal(full.status, 200, name);
      assert.match(etag ?? '', /^"[^"]+"$/, `${name}: ETag`);
      assert.ok(Buffer.from(await full.arrayBuffer()).equals(bytes), `${name}: the bytes on disk`);

      const same = await fetch(url, { headers: { 'If-None-Match': etag } });
      assert.equal(same.status, 304, `${name}: 304 to its ETag`);
      assert.equal(same.headers.get('etag'), etag, `${name}: the 304 names the ETag`);
      assert.equal((await same.arrayBuffer()).byteLength, 0, `${name}: no body with the 304`);

      const other = await fetch(url, { headers: { 'If-None-Match': '"not-this-one"' } });
      assert.equal(other.status, 200, `${name}: 200 to another ETag`);
      assert.equal(
        (await other.arrayBuffer()).byteLength,
        bytes.length,
        `${name}: the whole file again`,
      );
    }
  });

  // Playwright reports a revalidated document or image with the status of the cached
  // answer (200), so the answers are read where they pass: in a proxy.
  test('a reload in Chromium gets 304 for the page and each of its files', async () => {
    const proxy = await LoopbackProxy.start(program.port);
    const browser = await openBrowser(kWindows.desktop);
    try {
      const { page } = browser;
      const statuses = (answers) =>
        Object.fromEntries(
          kFiles
            .map((f) => [f.path, answers.filter((a) => a.target === f.path).map((a) => a.status)])
            .filter(([, got]) => got.length > 0),
        );
      // What the page itself asks for, whichever way it is loaded.
      const loaded = kFiles.filter((f) => /\.(html|css|mjs)$/.test(f.name)).map((f) => f.path);
      await page.goto(`${proxy.url}/cdu`);
      await page.waitForFunction(
        () => document.getElementById('program-lamp').dataset.level === 'ok',
      );
      const first = statuses(proxy.answers);
      for (const path of loaded)
        assert.deepEqual(first[path], [200], `${path} on the first load: ${JSON.stringify(first)}`);

      for (const how of ['reload', 'goto']) {
        const from = proxy.answers.length;
        if (how === 'reload') await page.reload();
        else await page.goto(`${proxy.url}/cdu`);
        await page.waitForFunction(
          () => document.getElementById('program-lamp').dataset.level === 'ok',
        );
        await sleep(300); // the icon and the manifest come after the page is up
        const again = statuses(proxy.answers.slice(from));
        for (const path of loaded)
          assert.deepEqual(again[path], [304], `${path} on ${how}: ${JSON.stringify(again)}`);
        for (const [path, got] of Object.entries(again)) {
          assert.ok(
            got.every((status) => status === 304),
            `${path} on ${how}: ${got}`,
          );
        }
      }
    } finally {
      await browser.close();
      await proxy.stop();
    }
  });
});
