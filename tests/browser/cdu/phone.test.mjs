// The CDU page as a phone in the cockpit uses it, against the fake program: the screen kept
// on (a wake lock at 127.0.0.1, an unseen playing clip at a plain-http name, neither when
// turned off); the knob and the night look, kept on the device; a tap on a screen line
// pressing the line select key beside it; the screen alone and both CDUs side by side, from
// the address and from the settings; and what a screen reader is given.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { kWindows, openCdu, screenshotPath } from '../support/cdu_fixture.mjs';
import { FakeCdu, line, screen } from '../support/fake_cdu.mjs';
import { measure, screenRowPoint } from '../support/cdu_measure.mjs';
import { keyboardTable } from '../../../page/cdu/keys.mjs';

// Runs in the page before its scripts: records every wake lock asked for.
function spyWakeLock() {
  window.lockRequests = [];
  const lock = navigator.wakeLock;
  if (!lock) return;
  const request = lock.request.bind(lock);
  lock.request = (type) => {
    window.lockRequests.push(type);
    return request(type);
  };
}

// The clip's state: null when there is none.
const clip = (page) =>
  page.evaluate(() => {
    const v = document.querySelector('video.awake-clip');
    if (!v) return null;
    const r = v.getBoundingClientRect();
    return {
      paused: v.paused,
      time: v.currentTime,
      muted: v.muted,
      loop: v.loop,
      width: v.videoWidth,
      source: v.currentSrc.slice(0, 15),
      covers: r.left <= 0 && r.top <= 0 && r.right >= innerWidth && r.bottom >= innerHeight,
    };
  });

const awakeState = (page) => page.evaluate(() => document.documentElement.dataset.awake);

async function openSettings(page) {
  await page.tap('#open-settings');
  await page.waitForSelector('#settings[open]');
}

async function closeSettings(page) {
  await page.tap('#settings button[value="done"]');
  await page.waitForFunction(() => !document.getElementById('settings').open);
}

describe('the screen kept on', { timeout: 90_000 }, () => {
  test('at 127.0.0.1 (a secure context) a screen wake lock is held from the first tap', async () => {
    const cdu = await openCdu({ initScript: spyWakeLock });
    try {
      const { page } = cdu;
      assert.equal(await page.evaluate(() => isSecureContext), true);
      assert.deepEqual(await page.evaluate(() => window.lockRequests), [], 'none before a tap');
      await page.tap('button[data-key="A"]');
      await page.waitForFunction(() => document.documentElement.dataset.awake === 'lock');
      assert.deepEqual(await page.evaluate(() => window.lockRequests), ['screen']);
      assert.equal(await clip(page), null, 'no clip where the lock works');
      await openSettings(page);
      assert.equal(await page.textContent('#awake-note'), 'The screen is kept on (wake lock).');
    } finally {
      await cdu.close();
    }
  });

  test('at a plain-http name an unseen clip plays, muted, over the whole window', async () => {
    const cdu = await openCdu({ host: 'cdu.test', initScript: spyWakeLock });
    try {
      const { page } = cdu;
      assert.match(page.url(), /^http:\/\/cdu\.test:\d+\/cdu$/);
      assert.deepEqual(
        await page.evaluate(() => [isSecureContext, 'wakeLock' in navigator]),
        [false, false],
        'no wake lock at a plain-http name',
      );
      await page.tap('button[data-key="B"]');
      await page.waitForFunction(() => document.documentElement.dataset.awake === 'video');
      const first = await clip(page);
      await page.waitForTimeout(700);
      const later = await clip(page);
      assert.equal(first.paused, false);
      assert.ok(later.time > first.time, `playing: ${first.time} s, then ${later.time} s`);
      assert.deepEqual(
        [first.muted, first.loop, first.covers, first.width > 0],
        [true, false, true, true],
        'muted, no loop attribute, over the window, with a picture',
      );
      assert.match(first.source, /^data:video\/(mp4|webm)/);
      assert.deepEqual(await page.evaluate(() => window.lockRequests), []);
      // It starts again before its end, so it never ends.
      await page.evaluate(() => {
        const v = document.querySelector('video.awake-clip');
        v.currentTime = v.duration - 0.6;
      });
      await page.waitForFunction(() => {
        const v = document.querySelector('video.awake-clip');
        return !v.paused && v.currentTime < 5;
      });
      await openSettings(page);
      await page.screenshot({ path: screenshotPath('cdu-phone-settings-awake.png') });
      assert.match(await page.textContent('#awake-note'), /unseen, silent video/);
    } finally {
      await cdu.close();
    }
  });

  test('turned off it asks for nothing, plays nothing, and stays off after a reload', async () => {
    const cdu = await openCdu({ initScript: spyWakeLock });
    try {
      const { page, fake } = cdu;
      await openSettings(page);
      assert.equal(await page.isChecked('#set-awake'), true, 'on by default');
      await page.tap('#set-awake');
      await closeSettings(page);
      await page.reload();
      await page.waitForFunction(
        () => document.getElementById('program-lamp').dataset.level === 'ok',
      );
      await page.tap('button[data-key="C"]');
      await fake.waitForKeyRequests(1);
      await page.waitForTimeout(300);
      assert.deepEqual(await page.evaluate(() => window.lockRequests), []);
      assert.equal(await clip(page), null);
      assert.equal(await awakeState(page), 'off');
    } finally {
      await cdu.close();
    }
  });
});

// The screen's brightness and the bezel's look as the page shows them.
const looks = (page) =>
  page.evaluate(() => {
    const knob = document.querySelector('[data-part="knob"]');
    const key = getComputedStyle(document.querySelector('button[data-key="RTE"]'));
    return {
      filter: getComputedStyle(document.getElementById('screen')).filter,
      valueNow: Number(knob.getAttribute('aria-valuenow')),
      night: document.documentElement.dataset.night,
      legend: key.color,
      bezel: getComputedStyle(document.getElementById('cdu')).backgroundImage,
    };
  });

describe('the knob and the night look', { timeout: 90_000 }, () => {
  test('a tap on either half of the knob, a drag around it and its keys turn it in steps', async () => {
    const cdu = await openCdu();
    try {
      const { page } = cdu;
      const knob = await page.locator('[data-part="knob"]').boundingBox();
      const cy = knob.y + knob.height / 2;
      const start = await looks(page);
      assert.deepEqual([start.filter, start.valueNow], ['brightness(1)', 7], 'brightest at first');
      await page.touchscreen.tap(knob.x + knob.width * 0.2, cy);
      await page.touchscreen.tap(knob.x + knob.width * 0.2, cy);
      assert.deepEqual(
        [(await looks(page)).filter, (await looks(page)).valueNow],
        ['brightness(0.64)', 5],
        'two taps on the left half: two steps dimmer',
      );
      await page.touchscreen.tap(knob.x + knob.width * 0.8, cy);
      assert.equal((await looks(page)).valueNow, 6, 'a tap on the right half: a step brighter');
      // A mouse drag a quarter turn back, from twelve o'clock to nine.
      const cx = knob.x + knob.width / 2;
      await page.mouse.move(cx, knob.y + 2);
      await page.mouse.down();
      await page.mouse.move(cx - knob.width / 3, cy - knob.height / 3, { steps: 4 });
      await page.mouse.move(knob.x + 1, cy, { steps: 4 });
      await page.mouse.up();
      assert.equal((await looks(page)).valueNow, 3, 'a quarter turn back: three steps dimmer');
      await page.focus('[data-part="knob"]');
      await page.keyboard.press('ArrowUp');
      assert.equal((await looks(page)).valueNow, 4, 'its keys turn it too');
      await page.keyboard.press('End');
      assert.deepEqual(
        [(await looks(page)).valueNow, (await looks(page)).filter],
        [1, 'brightness(0.25)'],
      );
      assert.equal(cdu.fake.keyRequests.length, 0, 'the knob presses no key');
    } finally {
      await cdu.close();
    }
  });

  test('night dims the bezel and the legends, lit lights stay bright; both are kept', async () => {
    const fake = await FakeCdu.start();
    fake.setScreen(
      screen({
        seq: 3,
        lights: { exec: true, msg: true },
        lines: { 0: line('     ACT RTE 1     1/2'), 13: line('KSFO/250') },
      }),
    );
    const cdu = await openCdu({ fake });
    try {
      const { page } = cdu;
      const day = await looks(page);
      await openSettings(page);
      await page.tap('#set-night');
      await page.evaluate(() => {
        const range = document.getElementById('set-brightness');
        range.value = '3';
        range.dispatchEvent(new Event('input', { bubbles: true }));
      });
      await closeSettings(page);
      const night = await looks(page);
      assert.equal(night.night, 'true');
      assert.notEqual(night.bezel, day.bezel, 'a darker bezel');
      const level = (rgb) => rgb.match(/\d+/g).slice(0, 3).map(Number);
      assert.ok(
        Math.max(...level(night.legend)) < Math.max(...level(day.legend)) * 0.7,
        `dimmer legends: ${day.legend} by day, ${night.legend} at night`,
      );
      assert.equal(night.filter, 'brightness(0.5)', 'the settings turn the knob too');
      const lit = await page.evaluate(() => ({
        msg: getComputedStyle(document.querySelector('[data-light="msg"]')).color,
        exec: getComputedStyle(document.querySelector('[data-light="exec"]')).backgroundColor,
      }));
      assert.deepEqual(
        lit,
        { msg: 'rgb(255, 251, 234)', exec: 'rgb(255, 251, 234)' },
        'lit lights',
      );
      await page.screenshot({ path: screenshotPath('cdu-phone-night.png') });
      await page.reload();
      await page.waitForFunction(
        () => document.getElementById('program-lamp').dataset.level === 'ok',
      );
      const kept = await looks(page);
      assert.deepEqual(
        [kept.night, kept.filter],
        ['true', 'brightness(0.5)'],
        'kept on the device',
      );
    } finally {
      await cdu.close();
      await fake.stop();
    }
  });
});

describe('the screen as keys', { timeout: 60_000 }, () => {
  test("a tap on a line's label or data presses that side's line select key; title and scratchpad none", async () => {
    const cdu = await openCdu();
    try {
      const { page, fake } = cdu;
      const taps = [
        [2, 'L', 'L1'],
        [1, 'L', 'L1'],
        [2, 'R', 'R1'],
        [7, 'R', 'R4'],
        [12, 'L', 'L6'],
        [11, 'R', 'R6'],
        [0, 'L', null],
        [13, 'R', null],
      ];
      for (const [row, half] of taps) {
        const p = await screenRowPoint(page, row, half);
        await page.touchscreen.tap(p.x, p.y);
      }
      const want = taps.filter(([, , key]) => key).map(([, , key]) => key);
      const requests = await fake.waitForKeyRequests(want.length);
      assert.deepEqual(
        requests.map((r) => r.name),
        want,
      );
      await page.waitForTimeout(300);
      assert.equal(fake.keyRequests.length, want.length, 'the title and the scratchpad press none');
    } finally {
      await cdu.close();
    }
  });
});

describe('layouts', { timeout: 120_000 }, () => {
  test('?view=screen: the screen fills the window, its lines still press their keys', async () => {
    const fake = await FakeCdu.start();
    fake.setScreen(
      screen({ seq: 2, lines: { 0: line('       IDENT      1/2'), 2: line('737-800W') } }),
    );
    for (const window of [kWindows.phoneWithBars, kWindows.phoneLandscape]) {
      const cdu = await openCdu({ fake, window, query: '?view=screen' });
      try {
        const { page } = cdu;
        const m = await measure(page);
        const shown = Object.entries(m.keys).filter(([, r]) => r.width > 0);
        assert.deepEqual(shown, [], 'no keys drawn');
        const fill = Math.max(m.screen.width / m.width, m.screen.height / m.height);
        assert.ok(fill > 0.8, `the screen fills the window (${fill.toFixed(2)})`);
        assert.ok(m.scrollWidth <= m.width && m.scrollHeight <= m.height, 'no scrolling');
        const before = fake.keyRequests.length;
        const p = await screenRowPoint(page, 2, 'L');
        await page.touchscreen.tap(p.x, p.y);
        const requests = await fake.waitForKeyRequests(before + 1);
        assert.equal(requests.at(-1).name, 'L1');
        if (window === kWindows.phoneWithBars)
          await page.screenshot({ path: screenshotPath('cdu-phone-screen-only.png') });
      } finally {
        await cdu.close();
      }
    }
    await fake.stop();
  });

  test('?side=both: two units side by side, each with its own screen and keys', async () => {
    const fake = await FakeCdu.start();
    fake.setScreen(screen({ side: 'L', seq: 2, lines: { 0: line('CAPTAIN') } }));
    fake.setScreen(screen({ side: 'R', seq: 2, lines: { 0: line('FIRST OFFICER') } }));
    const cdu = await openCdu({ fake, window: kWindows.bigTablet, query: '?side=both' });
    try {
      const { page } = cdu;
      await fake.waitForStreams('R', 1);
      await page.waitForFunction(
        () =>
          document.querySelectorAll('.cdu')[1]?.querySelector('.row')?.textContent.trim() ===
          'FIRST OFFICER',
      );
      const units = await page.evaluate(() =>
        [...document.querySelectorAll('.cdu')].map((u) => {
          const r = u.getBoundingClientRect();
          return {
            side: u.dataset.side,
            left: r.left,
            right: r.right,
            title: u.querySelector('.row').textContent.trim(),
            name: u.querySelector('[data-part="side-name"]').textContent,
            keys: u.querySelectorAll('button[data-key]').length,
            ids: u.querySelectorAll('[id]').length,
          };
        }),
      );
      assert.deepEqual(
        units.map((u) => [u.side, u.title, u.name, u.keys]),
        [
          ['L', 'CAPTAIN', 'CAPT', 69],
          ['R', 'FIRST OFFICER', 'F/O', 69],
        ],
      );
      assert.ok(units[0].right <= units[1].left, 'side by side, captain on the left');
      assert.equal(units[1].ids, 0, 'ids once in the page');
      await page.tap('.frame:nth-child(2) button[data-key="EXEC"]');
      await page.tap('.frame:nth-child(1) button[data-key="RTE"]');
      const p = await screenRowPoint(page, 4, 'R', '.frame:nth-child(2)');
      await page.touchscreen.tap(p.x, p.y);
      await page.keyboard.press('Enter'); // the keyboard types into the unit last touched
      const requests = await fake.waitForKeyRequests(4);
      assert.deepEqual(
        requests.map((r) => `${r.side}:${r.name}`),
        ['R:EXEC', 'L:RTE', 'R:R2', 'R:EXEC'],
      );
      assert.equal(new Set(requests.map((r) => r.page)).size, 1, 'one tap queue');
      assert.equal(await page.title(), 'CDU CAPT and F/O — Corvanel');
      await page.screenshot({ path: screenshotPath('cdu-tablet-both.png') });
    } finally {
      await cdu.close();
      await fake.stop();
    }
  });

  test('the settings choose the CDUs and the view, and the device keeps them', async () => {
    const cdu = await openCdu({ window: kWindows.tablet });
    try {
      const { page, fake } = cdu;
      await openSettings(page);
      await Promise.all([
        page.waitForURL(/side=both/),
        page.tap('input[name="sides"][value="both"]'),
      ]);
      await page.waitForFunction(() => document.querySelectorAll('.cdu').length === 2);
      await openSettings(page);
      await Promise.all([
        page.waitForURL(/view=screen/),
        page.tap('input[name="view"][value="screen"]'),
      ]);
      await page.goto(`${fake.url}/cdu`);
      await page.waitForFunction(
        () => document.querySelectorAll('.cdu[data-view="screen"]').length === 2,
      );
      await page.goto(`${fake.url}/cdu?side=R&view=unit`);
      await page.waitForFunction(
        () =>
          document.querySelectorAll('.cdu').length === 1 &&
          document.querySelector('.cdu').dataset.side === 'R' &&
          document.querySelector('.cdu').dataset.view === 'unit',
      );
    } finally {
      await cdu.close();
    }
  });
});

describe('the keyboard in the settings', { timeout: 60_000 }, () => {
  test('the settings list every keyboard key with the CDU key it presses', async () => {
    const cdu = await openCdu({ window: kWindows.desktop });
    try {
      const { page } = cdu;
      await page.click('#open-settings');
      await page.click('.keyboard-help summary');
      const rows = await page.evaluate(() =>
        [...document.querySelectorAll('#keyboard-table tbody tr')].map((tr) =>
          [...tr.cells].map((td) => td.textContent),
        ),
      );
      assert.deepEqual(rows, keyboardTable());
      assert.ok(await page.isVisible('#keyboard-table'));
      assert.deepEqual(
        rows.find(([k]) => k === 'Enter'),
        ['Enter', 'EXEC'],
      );
    } finally {
      await cdu.close();
    }
  });
});

describe('for a screen reader', { timeout: 60_000 }, () => {
  test('the screen is a line of text per row, the lights say whether they are lit', async () => {
    const fake = await FakeCdu.start();
    fake.setScreen(
      screen({
        seq: 4,
        lights: { exec: true, fail: true },
        lines: { 0: line('     ACT RTE 1     1/2'), 2: line('KLAX                KSFO', '1') },
      }),
    );
    const cdu = await openCdu({ fake });
    try {
      const { page } = cdu;
      await page.waitForFunction(() =>
        document.querySelector('[data-part="screen-text"]').textContent.includes('KSFO'),
      );
      const read = await page.evaluate(() => ({
        group: document.querySelector('[data-part="screen-text"]').getAttribute('aria-label'),
        lines: [...document.querySelectorAll('[data-part="screen-text"] p')].map(
          (p) => p.textContent,
        ),
        lights: [...document.querySelectorAll('.annunciator')].map((l) =>
          l.getAttribute('aria-label'),
        ),
        exec: document.querySelector('button[data-key="EXEC"]').getAttribute('aria-label'),
        knob: document.querySelector('[data-part="knob"]').getAttribute('aria-valuetext'),
        // Elements drawn on the page but kept from screen readers, other than the drawn screen
        // whose text is given above, and decoration without words.
        hidden: [...document.querySelectorAll('[aria-hidden="true"]')]
          .filter(
            (el) => el.id !== 'screen' && el.tagName !== 'svg' && el.textContent.trim() !== '',
          )
          .map((el) => el.outerHTML.slice(0, 60)),
      }));
      assert.equal(read.group, 'CDU screen');
      assert.equal(read.lines.length, 14);
      assert.equal(read.lines[0], 'ACT RTE 1     1/2');
      assert.equal(read.lines[2], 'KLAX                KSFO');
      assert.ok(
        read.lines.slice(3).every((l) => l === ''),
        'blank rows are empty lines',
      );
      assert.deepEqual(read.lights, [
        'CALL light, out',
        'FAIL light, lit',
        'MSG light, out',
        'OFST light, out',
      ]);
      assert.equal(read.exec, 'EXEC, light lit');
      assert.equal(read.knob, '100 %');
      assert.deepEqual(read.hidden, []);
      // What Chromium gives assistive technology for the screen: one line of text per row.
      const tree = await page.locator('[data-part="screen-text"]').ariaSnapshot();
      assert.match(tree, /group "CDU screen"/);
      assert.match(tree, /paragraph: ACT RTE 1 1\/2|paragraph: ACT RTE 1\s+1\/2/);
      fake.setScreen(screen({ seq: 5, lights: {} }));
      await page.waitForFunction(
        () =>
          document.querySelector('button[data-key="EXEC"]').getAttribute('aria-label') ===
          'EXEC, light out',
      );
    } finally {
      await cdu.close();
      await fake.stop();
    }
  });
});
