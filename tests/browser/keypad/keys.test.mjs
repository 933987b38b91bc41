// Every button, clicked, reaches the simulator stand-in as a press and a release of
// its own event; the page asks for "PB_" + name + "?" and the program answers it.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { kDesktop, openBrowser } from '../support/browser.mjs';
import { buttonFor, kKeyNames, simEvent } from '../support/keys.mjs';
import { Program } from '../support/program.mjs';

describe('each of the 69 keys', { timeout: 120_000 }, () => {
  let program;
  let browser;
  let page;
  const requests = [];

  before(async () => {
    program = await Program.start();
    browser = await openBrowser(kDesktop);
    page = browser.page;
    await page.goto(program.url);
    page.on('request', (r) => requests.push({ method: r.method(), url: r.url() }));
  });

  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  test('sends its own name and reaches the stand-in as a press and a release of its event', async () => {
    for (const name of kKeyNames) {
      const from = program.mark();
      const asked = requests.length;
      const url = `${program.url}PB_${name}?`;
      const answered = page.waitForResponse((r) => r.url() === url, { timeout: 5_000 });
      await page.click(buttonFor(name));
      const answer = await answered;
      assert.equal(answer.status(), 200, `status of the answer to ${name}`);
      assert.equal(await answer.text(), `Button ${name} pressed`);
      const transmits = await program.waitForTransmits(2, 5_000, from);
      assert.deepEqual(
        transmits,
        [
          { name, event: simEvent(name), action: 'press' },
          { name, event: simEvent(name), action: 'release' },
        ],
        `key ${name}`,
      );
      assert.deepEqual(requests.slice(asked), [{ method: 'GET', url }], `requests of key ${name}`);
    }
  });

  test('were all sent once, and START never', async () => {
    const all = program.transmits();
    assert.equal(all.length, 2 * kKeyNames.length);
    assert.deepEqual([...new Set(all.map((t) => t.event))].sort(), kKeyNames.map(simEvent).sort());
    assert.ok(!all.some((t) => t.name === 'START'), 'START reached the stand-in');
    assert.ok(!requests.some((r) => r.url.includes('START')), 'the page asked for START');
    assert.equal(requests.filter((r) => r.url.includes('/PB_')).length, kKeyNames.length);
  });
});
