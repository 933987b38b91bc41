// Keeping the phone's screen on while the CDU page is in use. Where the page is a secure
// context (https, or the computer itself) the browser's screen wake lock does it. A page
// opened as http://192.168.1.20:8001 is not one, and has no wake lock; there the page plays
// an unseen clip, since browsers keep the screen on for a playing video, each by a rule of
// its own (read in their sources):
//   Chromium (VideoWakeLock): a playing video with a picture, on a visible page, that may
//     sound, or covers a fifth of the window and is three quarters in view;
//   WebKit, every browser on an iPhone (HTMLMediaElement::shouldDisableSleep): a playing
//     video that can sound (a sound track, not muted) and has no loop attribute;
//   Gecko (HTMLVideoElement::ShouldCreateVideoWakeLock): a playing video with a sound track.
// So the clip has a silent sound track, covers the window behind everything, starts again
// by itself instead of looping, and is muted except where WebKit needs it unmuted (there the
// audio session is made "ambient", which mixes with the pilot's music instead of stopping
// it). Browsers start media only from a tap or a key, so the first one starts it.

import { kClipSeconds, kClipSources } from './awake_clip.mjs';

// The clip starts again this long before its end, so it never ends (an ended clip keeps
// no screen on).
const kRestartBeforeEndS = 1;

// Whether the clip must play unmuted to keep the screen on: in WebKit, told by its audio
// session (Safari 16.4 and later) or, before it, by an iPhone's or iPad's user agent.
export function clipNeedsSound({ userAgent = '', hasAudioSession = false } = {}) {
  return hasAudioSession || /\b(iPhone|iPad|iPod)\b/.test(userAgent);
}

// What keeps the screen on now:
//   'off'      turned off in the settings
//   'waiting'  nothing yet: it starts at the next tap or key (or when the page is shown)
//   'lock'     the browser's screen wake lock
//   'video'    the clip
//   'none'     neither works in this browser: the settings tell how to lengthen the
//              phone's screen timeout
export class KeepAwake {
  #win;
  #onChange;
  #wanted = true;
  #touched = false;
  #lockRefused = false;
  #asking = false;
  #lock = null;
  #video = null;
  #state = 'waiting';

  // `win` is the window (the page's own); onChange(state) is told each change of state.
  constructor({ win = globalThis.window, onChange = () => {} } = {}) {
    this.#win = win;
    this.#onChange = onChange;
    win.document.addEventListener('visibilitychange', () => this.#visibilityChanged());
  }

  get state() {
    return this.#state;
  }

  get wanted() {
    return this.#wanted;
  }

  set wanted(on) {
    this.#wanted = Boolean(on);
    if (this.#wanted) {
      this.#set('waiting');
      if (this.#touched) this.#keep();
    } else {
      this.#stop();
      this.#set('off');
    }
  }

  // A tap or a key: the user's gesture that lets the page start media. Call it from the
  // event's own handler, not later.
  touched() {
    this.#touched = true;
    if (this.#wanted && this.#state !== 'lock' && this.#state !== 'video') this.#keep();
  }

  #set(state) {
    if (state === this.#state) return;
    this.#state = state;
    this.#onChange(state);
  }

  #visibilityChanged() {
    if (this.#win.document.visibilityState !== 'visible') {
      // The browser lets a wake lock go by itself; the clip is paused so that it does not
      // play on behind another app.
      this.#video?.pause();
      if (this.#wanted && this.#state !== 'none') this.#set('waiting');
    } else if (this.#wanted && this.#touched) {
      this.#keep();
    }
  }

  #keep() {
    if (this.#win.document.visibilityState !== 'visible') return;
    const wakeLock = this.#win.navigator.wakeLock;
    if (this.#win.isSecureContext && wakeLock && !this.#lockRefused) this.#askLock(wakeLock);
    else this.#playClip();
  }

  async #askLock(wakeLock) {
    if (this.#asking || this.#lock) return;
    this.#asking = true;
    try {
      const lock = await wakeLock.request('screen');
      if (!this.#wanted) {
        lock.release();
        return;
      }
      this.#lock = lock;
      lock.addEventListener('release', () => {
        if (this.#lock !== lock) return;
        this.#lock = null;
        if (this.#wanted) this.#set('waiting');
      });
      this.#set('lock');
    } catch {
      // Refused (a battery saver, a policy): the clip does it instead.
      this.#lockRefused = true;
      if (this.#wanted) this.#playClip();
    } finally {
      this.#asking = false;
    }
  }

  #makeClip() {
    const doc = this.#win.document;
    const nav = this.#win.navigator;
    const video = doc.createElement('video');
    video.className = 'awake-clip';
    video.playsInline = true;
    video.setAttribute('playsinline', '');
    video.disableRemotePlayback = true;
    video.preload = 'auto';
    video.tabIndex = -1;
    video.setAttribute('aria-hidden', 'true');
    const sound = clipNeedsSound({
      userAgent: nav.userAgent,
      hasAudioSession: typeof nav.audioSession === 'object' && nav.audioSession !== null,
    });
    if (sound && nav.audioSession) nav.audioSession.type = 'ambient';
    video.muted = !sound;
    video.defaultMuted = !sound;
    for (const { type, src } of kClipSources) {
      const source = doc.createElement('source');
      source.type = type;
      source.src = src;
      video.append(source);
    }
    const restart = () => {
      if (video.currentTime >= kClipSeconds - kRestartBeforeEndS) video.currentTime = 0;
    };
    video.addEventListener('timeupdate', restart);
    video.addEventListener('ended', () => {
      video.currentTime = 0;
      if (this.#wanted) video.play().catch(() => {});
    });
    video.addEventListener('playing', () => {
      if (this.#wanted) this.#set('video');
    });
    video.addEventListener('error', () => this.#set('none'), { capture: true });
    doc.body.append(video);
    return video;
  }

  #playClip() {
    this.#video ??= this.#makeClip();
    if (!this.#video.paused) return;
    // play() is called within the tap's own handler: a browser that asks for a gesture
    // finds one.
    this.#video.play().catch((error) => {
      // Not allowed without a gesture (an unmuted clip shown again): the next tap starts
      // it. Anything else: this browser cannot play it.
      this.#set(error?.name === 'NotAllowedError' ? 'waiting' : 'none');
    });
  }

  #stop() {
    this.#video?.pause();
    const lock = this.#lock;
    this.#lock = null;
    lock?.release().catch(() => {});
  }
}
