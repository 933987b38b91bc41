// The CDU's lights on the page: the EXEC key's light bar and CALL, FAIL, MSG and OFST beside
// the bottom of the screen, each lit exactly when the program says so (bright), dark but
// legible otherwise, out while the program is not heard; where they sit, clear of every key;
// and what to turn on, in place of the screen, for a side whose screen does not come.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { kWindows, openCdu, screenshotPath } from '../support/cdu_fixture.mjs';
import { waitForLit } from '../support/cdu_lights.mjs';
import { measure } from '../support/cdu_measure.mjs';
import { line, screen } from '../support/fake_cdu.mjs';

const kNames = ['exec', 'msg', 'fail', 'ofst', 'call'];

// Each light's state and look: { name: { lit, text: [r, g, b], ground: [r, g, b], rect } }.
// The EXEC light has no text: its bar's colour is its look.
function readLights(page) {
  return page.evaluate(() => {
    const rgb = (text) => (text.match(/[\d.]+/g) ?? []).slice(0, 3).map(Number);
    const out = {};
    for (const el of document.querySelectorAll('[data-light]')) {
      const style = getComputedStyle(el);
      const r = el.getBoundingClientRect();
      out[el.dataset.light] = {
        lit: el.dataset.lit === 'true',
        label: el.textContent,
        text: rgb(el.dataset.light === 'exec' ? style.backgroundColor : style.color),
        ground: rgb(style.backgroundColor),
        rect: { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width },
      };
    }
    return out;
  });
}

// Relative luminance of an sRGB colour, 0 (black) to 1 (white).
function luminance([r, g, b]) {
  const lin = (c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

// Waits until the page shows exactly the lit lights of `lights` ({ exec: true, ... }).
const waitForLights = (page, lights) =>
  waitForLit(
    page,
    kNames
      .filter((n) => lights[n] === true)
      .sort()
      .join(','),
  );

describe('the lights', { timeout: 90_000 }, () => {
  let cdu;

  before(async () => {
    cdu = await openCdu({ window: kWindows.phone });
  });

  after(async () => {
    await cdu?.close();
  });

  test('each lights exactly when the program says so, bright when lit, legible when out', async () => {
    const { fake, page } = cdu;
    let seq = 1;
    const cases = [{}, ...kNames.map((n) => ({ [n]: true }))];
    for (const lights of cases) {
      const what = JSON.stringify(lights);
      fake.setScreen(screen({ seq: ++seq, lights, lines: { 0: line(`SEQ ${seq}`) } }));
      await waitForLights(page, lights);
      const shown = await readLights(page);
      for (const name of kNames) {
        const l = shown[name];
        assert.equal(l.lit, lights[name] === true, `${what}: ${name}`);
        if (name === 'exec') continue;
        assert.equal(l.label, name.toUpperCase(), `${name}'s label`);
        // Out: dark, but its label still reads against its ground; lit: far brighter.
        const ratio = contrast(l.text, l.ground);
        if (l.lit) assert.ok(ratio >= 7, `${name} lit: contrast ${ratio.toFixed(2)}`);
        else assert.ok(ratio >= 1.8 && ratio < 4, `${name} out: contrast ${ratio.toFixed(2)}`);
      }
      if (lights.exec) {
        assert.ok(luminance(shown.exec.text) > 0.7, `EXEC lit: ${shown.exec.text}`);
      } else {
        assert.ok(luminance(shown.exec.text) < 0.1, `EXEC out: ${shown.exec.text}`);
      }
    }
  });

  test('CALL and FAIL sit below the left line select keys, MSG and OFST below the right, clear of every key', async () => {
    const { fake, page } = cdu;
    fake.setScreen(screen({ seq: 50, lights: { msg: true, fail: true } }));
    await waitForLights(page, { msg: true, fail: true });
    for (const [name, window] of [
      ['phone', kWindows.phone],
      ['phone on its side', kWindows.phoneLandscape],
      ['desktop', kWindows.desktop],
    ]) {
      await page.setViewportSize(window.viewport);
      const m = await measure(page);
      const l = await readLights(page);
      const within = (r, k) => r.left >= k.left - 0.5 && r.right <= k.right + 0.5;
      for (const [light, lsk] of [
        ['call', 'L6'],
        ['fail', 'L6'],
        ['msg', 'R6'],
        ['ofst', 'R6'],
      ]) {
        const r = l[light].rect;
        assert.ok(within(r, m.keys[lsk]), `${name}: ${light} in the column of ${lsk}`);
        assert.ok(r.top >= m.keys[lsk].bottom, `${name}: ${light} below ${lsk}`);
        assert.ok(r.bottom <= m.screen.bottom + 0.5, `${name}: ${light} beside the screen`);
        assert.ok(r.width >= 30, `${name}: ${light} is ${r.width} wide`);
        for (const [k, kr] of Object.entries(m.keys)) {
          const apart =
            r.right <= kr.left || r.left >= kr.right || r.bottom <= kr.top || r.top >= kr.bottom;
          assert.ok(apart, `${name}: ${light} overlaps key ${k}`);
        }
      }
      assert.ok(l.call.rect.bottom <= l.fail.rect.top, `${name}: CALL above FAIL`);
      assert.ok(l.msg.rect.bottom <= l.ofst.rect.top, `${name}: MSG above OFST`);
    }
    await page.setViewportSize(kWindows.phone.viewport);
  });

  test('the lights go out while the program is not heard', async () => {
    const { fake, page } = cdu;
    fake.setScreen(screen({ seq: 60, lights: { exec: true, call: true } }));
    await waitForLights(page, { exec: true, call: true });
    fake.refuseStreams = 'drop';
    fake.breakStreams();
    await waitForLights(page, {});
    fake.refuseStreams = null;
    fake.setScreen(screen({ seq: 61, lights: { exec: true, call: true } }));
    await waitForLights(page, { exec: true, call: true });
  });

  test('a side whose screen does not come shows what to turn on for its simulator', async () => {
    const { fake, page } = cdu;
    const setup = [
      "Turn on the CDU broadcast in 737_Options.ini (the 737's work folder, pmdg-aircraft-73x\\work):",
      '[SDK]',
      'EnableDataBroadcast=1',
      'EnableCDUBroadcast.0=1',
      'Then restart the simulator.',
    ];
    fake.setScreen(
      screen({
        seq: 70,
        link: 'no-screen',
        simulator: 'KittyHawk',
        powered: false,
        setup: setup.join('\n'),
      }),
    );
    await page.waitForFunction(() => !document.getElementById('setup').hidden);
    const shown = await page.evaluate(() => {
      const el = document.getElementById('setup');
      const r = el.getBoundingClientRect();
      const s = document.getElementById('screen').getBoundingClientRect();
      return {
        lines: el.innerText.split('\n'),
        hint: document.getElementById('hint').textContent,
        simulator: document.getElementById('sim-text').textContent,
        inside: r.left >= s.left && r.right <= s.right && r.top >= s.top && r.bottom <= s.bottom,
        fits: el.scrollHeight <= el.clientHeight + 1,
      };
    });
    assert.deepEqual(shown, {
      lines: setup,
      hint: setup.join(' '),
      simulator: 'No CDU screen',
      inside: true,
      fits: true,
    });
    await page.screenshot({ path: screenshotPath('cdu-phone-setup.png') });

    // The screen comes: the text goes.
    fake.setScreen(screen({ seq: 71, simulator: 'KittyHawk', lines: { 0: line('BACK') } }));
    await page.waitForFunction(() => document.getElementById('setup').hidden);
    assert.equal(await page.textContent('#sim-text'), 'Connected to KittyHawk');
  });
});
