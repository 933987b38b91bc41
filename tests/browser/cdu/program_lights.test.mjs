// The CDU's lights against the real program and its stand-in CDU pair, on a phone: EXEC
// lights after a line select key (a change waits) and goes out with EXEC; MSG lights when
// the scratchpad is full and goes out with CLR; each CDU's lights are its own. A screenshot
// with EXEC and MSG lit is kept for people to look at.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { kWindows, screenshotPath } from '../support/cdu_fixture.mjs';
import { litLights, waitForLit } from '../support/cdu_lights.mjs';
import { Program } from '../support/program.mjs';
import {
  centred,
  key,
  kScratchpadRow,
  openProgramCdu,
  strip,
  waitForRow,
} from '../support/program_cdu.mjs';

describe("the stand-in's lights on the page", { timeout: 120_000 }, () => {
  let program;

  before(async () => {
    program = await Program.start();
  });

  after(async () => {
    await program?.stop();
  });

  test('EXEC after a line select key until EXEC; MSG with a full scratchpad until CLR', async () => {
    const cdu = await openProgramCdu({ window: kWindows.phone, program });
    try {
      const { page } = cdu;
      await waitForRow(page, 0, centred('STAND-IN CDU L'));
      assert.equal(await litLights(page), '');
      assert.equal((await strip(page)).simulator, 'Connected to Corvanel stand-in');

      await page.tap(key('L1'));
      await waitForLit(page, 'exec');
      await page.tap(key('EXEC'));
      await waitForLit(page, '');

      await page.tap(key('R2'));
      await waitForLit(page, 'exec');
      const typed = 'KSEA/KLAX.N1234.FL350/RT';
      for (const ch of typed) await page.tap(key({ '/': 'SLASH', '.': '.' }[ch] ?? ch));
      await waitForRow(page, kScratchpadRow, typed);
      await waitForLit(page, 'exec,msg');
      await page.screenshot({ path: screenshotPath('cdu-program-lights.png') });

      await page.tap(key('CLR'));
      await waitForLit(page, 'exec');
      await waitForRow(page, kScratchpadRow, typed.slice(0, -1));
      await page.tap(key('EXEC'));
      await waitForLit(page, '');
    } finally {
      await cdu.close();
    }
  });

  test("the first officer's CDU has lights of its own", async () => {
    const left = await openProgramCdu({ window: kWindows.phone, program });
    const right = await openProgramCdu({ window: kWindows.phone, program, query: '?side=R' });
    try {
      await right.page.tap(key('L4'));
      await waitForLit(right.page, 'exec');
      await waitForRow(right.page, 0, centred('L4'));
      assert.equal(await litLights(left.page), '');
      await right.page.tap(key('EXEC'));
      await waitForLit(right.page, '');
    } finally {
      await left.close();
      await right.close();
    }
  });
});
