// Keeping the screen on, against a window made here: the wake lock where the page is a
// secure context, asked from the first tap and again each time the page is shown; the clip
// where it is not, or where the lock is refused; the setting; the clip muted except where
// WebKit needs its sound.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { clipNeedsSound, KeepAwake } from '../../page/cdu/awake.mjs';

class Events {
  #listeners = new Map();
  addEventListener(type, fn) {
    this.#listeners.set(type, [...(this.#listeners.get(type) ?? []), fn]);
  }
  emit(type) {
    for (const fn of this.#listeners.get(type) ?? []) fn({ type });
  }
}

class FakeVideo extends Events {
  paused = true;
  currentTime = 0;
  muted = false;
  children = [];
  attributes = {};
  plays = 0;
  refuse = null; // the name of the error play() rejects with, or null to play
  setAttribute(name, value) {
    this.attributes[name] = value;
  }
  append(child) {
    this.children.push(child);
  }
  play() {
    this.plays += 1;
    if (this.refuse) return Promise.reject(Object.assign(new Error('no'), { name: this.refuse }));
    this.paused = false;
    this.emit('playing');
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
}

// A window: secure or not, with a wake lock that grants or refuses, and a page shown or not.
function fakeWindow({
  secure = true,
  wakeLock = true,
  refuseLock = false,
  userAgent = '',
  playError = null,
} = {}) {
  const videos = [];
  const locks = [];
  const doc = new Events();
  doc.visibilityState = 'visible';
  doc.body = { append: () => {} };
  doc.createElement = (tag) => {
    if (tag !== 'video') return { tag };
    const video = new FakeVideo();
    video.refuse = playError;
    videos.push(video);
    return video;
  };
  const navigator = { userAgent };
  if (wakeLock) {
    navigator.wakeLock = {
      async request(type) {
        assert.equal(type, 'screen');
        if (refuseLock) throw Object.assign(new Error('refused'), { name: 'NotAllowedError' });
        const lock = new Events();
        lock.released = false;
        lock.release = async () => {
          lock.released = true;
          lock.emit('release');
        };
        locks.push(lock);
        return lock;
      },
    };
  }
  const win = { document: doc, navigator, isSecureContext: secure };
  // Hides the page (the browser lets its wake lock go) or shows it again.
  win.show = (visible) => {
    doc.visibilityState = visible ? 'visible' : 'hidden';
    if (!visible) for (const lock of locks.filter((l) => !l.released)) lock.release();
    doc.emit('visibilitychange');
  };
  return { win, videos, locks };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function keep(options) {
  const rig = fakeWindow(options);
  const states = [];
  const awake = new KeepAwake({ win: rig.win, onChange: (state) => states.push(state) });
  return { ...rig, awake, states };
}

describe('keeping the screen on', () => {
  test('a secure page holds a wake lock from the first tap, and asks again when shown again', async () => {
    const { win, awake, locks, videos } = keep();
    assert.equal(awake.state, 'waiting');
    await settle();
    assert.equal(locks.length, 0, 'nothing before the first tap');
    awake.touched();
    await settle();
    assert.deepEqual([awake.state, locks.length], ['lock', 1]);
    awake.touched();
    await settle();
    assert.equal(locks.length, 1, 'a held lock is not asked for again');
    win.show(false);
    assert.equal(awake.state, 'waiting');
    win.show(true);
    await settle();
    assert.deepEqual([awake.state, locks.length], ['lock', 2], 'asked again when shown again');
    assert.equal(videos.length, 0, 'no clip where the lock works');
  });

  test('a plain-http page plays the clip, muted, from the first tap; paused while hidden', async () => {
    for (const options of [{ secure: false }, { secure: false, wakeLock: false }]) {
      const { win, awake, locks, videos } = keep(options);
      awake.touched();
      await settle();
      assert.equal(locks.length, 0, 'no wake lock outside a secure context');
      assert.equal(videos.length, 1);
      const [video] = videos;
      assert.deepEqual([awake.state, video.paused, video.muted], ['video', false, true]);
      assert.equal(video.attributes.playsinline, '', 'plays inline');
      assert.equal(video.loop, undefined, 'starts again by itself, without the loop attribute');
      assert.ok(video.children.length >= 2, 'an MP4 and a WebM source');
      video.currentTime = 19.5;
      video.emit('timeupdate');
      assert.equal(video.currentTime, 0, 'back to its start before its end');
      win.show(false);
      assert.equal(video.paused, true, 'paused while hidden');
      win.show(true);
      await settle();
      assert.deepEqual([video.paused, awake.state], [false, 'video'], 'playing again when shown');
    }
  });

  test('a refused wake lock falls back to the clip; a clip that cannot play says so', async () => {
    const refused = keep({ refuseLock: true });
    refused.awake.touched();
    await settle();
    await settle();
    assert.deepEqual([refused.awake.state, refused.videos.length], ['video', 1]);

    const silent = keep({ secure: false, playError: 'NotSupportedError' });
    silent.awake.touched();
    await settle();
    assert.equal(silent.awake.state, 'none');

    const later = keep({ secure: false, playError: 'NotAllowedError' });
    later.awake.touched();
    await settle();
    assert.equal(later.awake.state, 'waiting', 'not allowed without a gesture: the next tap');
    later.videos[0].refuse = null;
    later.awake.touched();
    await settle();
    assert.equal(later.awake.state, 'video');
  });

  test('turned off: the lock is let go, the clip paused, and nothing starts again', async () => {
    for (const options of [{}, { secure: false }]) {
      const { win, awake, locks, videos } = keep(options);
      awake.touched();
      await settle();
      awake.wanted = false;
      assert.equal(awake.state, 'off');
      if (locks.length) assert.equal(locks[0].released, true);
      if (videos.length) assert.equal(videos[0].paused, true);
      awake.touched();
      win.show(false);
      win.show(true);
      await settle();
      assert.equal(awake.state, 'off');
      assert.equal(locks.filter((l) => !l.released).length, 0);
      awake.wanted = true;
      await settle();
      assert.notEqual(awake.state, 'off', 'on again after a tap that was made');
    }
  });

  test('the clip sounds only where WebKit keeps the screen on for sound alone', () => {
    const cases = [
      ['Chromium on Android', { userAgent: 'Mozilla/5.0 (Linux; Android 14) Chrome/126' }, false],
      ['Firefox on Android', { userAgent: 'Mozilla/5.0 (Android 14; Mobile) Firefox/127' }, false],
      ['Safari 16.4 and later', { userAgent: 'Macintosh', hasAudioSession: true }, true],
      ['an older iPhone', { userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 15_0)' }, true],
      ['an older iPad', { userAgent: 'Mozilla/5.0 (iPad; CPU OS 15_0)' }, true],
      ['nothing known', {}, false],
    ];
    for (const [name, given, sound] of cases) assert.equal(clipNeedsSound(given), sound, name);
  });
});
