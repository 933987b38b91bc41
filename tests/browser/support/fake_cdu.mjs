// A stand-in for the program's CDU side, on 127.0.0.1 with a free port: serves the files
// of page/cdu/ from disk as the program will (/cdu is the HTML, /cdu/<file> the rest) and
// answers the three CDU endpoints under the test's control:
//   GET /cdu/screen?side=L|R   the side's current screen JSON
//   GET /cdu/events?side=L|R   an event stream: its time and the current screen at once,
//                              then each new screen, and its time every second
//   GET /cdu/key?side&name&page&seq&at   presses a key once per (page, seq), answers as
//                              told, and, as the program does, never presses a tap whose
//                              time (at) lies 2 s or more back
// It is a real HTTP server rather than a route inside the browser because an event
// stream has to stay open and deliver events over time, which a fulfilled route cannot.
// When the program serves the page, a fixture that starts the program can take its place.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';

import { kKeyNames } from '../../../page/cdu/keys.mjs';

export const kPageDir = fileURLToPath(new URL('../../../page/cdu/', import.meta.url));

// The Content-Type of each file extension the page uses; the program maps the same.
export const kContentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.webmanifest': 'application/manifest+json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

const kHtmlFile = 'index.html';
// How often a stream carries the time, and how late a tap may be pressed, as the program.
const kTimeMs = 1000;
const kMaxTapAgeMs = 2000;
// The keys the program accepts: the page's own list, which tests/page/ checks against the
// program's key table.
const kKeys = new Set(kKeyNames);

// A line of the screen: `text` (at most 24 characters) padded to 24; `colour` one digit
// for the whole line or 24; no small or reverse cells unless given.
export function line(
  text = '',
  colour = '0',
  { small = '0'.repeat(24), reverse = '0'.repeat(24) } = {},
) {
  const chars = [...text];
  if (chars.length > 24)
    throw new Error(`a screen line holds 24 characters, not ${chars.length}: ${text}`);
  return {
    text: text + ' '.repeat(24 - chars.length),
    color: colour.length === 1 ? colour.repeat(24) : colour,
    small,
    reverse,
  };
}

// A screen JSON object; `lines` gives rows by index, the rest are blank; `lights` names the
// lit ones ({ exec: true }), the rest are out; `setup` is what to turn on ('' for nothing).
export function screen({
  side = 'L',
  link = 'connected',
  simulator = '',
  powered = true,
  seq = 1,
  lines = {},
  lights = {},
  setup = '',
} = {}) {
  return {
    side,
    link,
    simulator,
    powered,
    seq,
    lines: Array.from({ length: 14 }, (_, r) => lines[r] ?? line()),
    lights: { exec: false, msg: false, fail: false, ofst: false, call: false, ...lights },
    setup,
  };
}

export class FakeCdu {
  #server;
  #sockets = new Set();
  #streams = new Set();
  #screens = { L: screen({ side: 'L' }), R: screen({ side: 'R' }) };
  #pressed = new Set();
  #openKeys = 0;
  #waiters = [];
  url = '';

  // Every key request as it arrived: { side, name, page, seq, tapAt (its at, or null),
  // age (the fake's time - tapAt, or null), at (ms since start), repeat }.
  keyRequests = [];
  // The keys pressed, once per (page, seq): { side, name, seq }.
  presses = [];
  // The most key requests that were open at one time.
  mostOpenKeys = 0;
  // Event stream requests, by side.
  streamRequests = { L: 0, R: 0 };
  // How a key request is answered: a function of the request returning
  // { status, body } (body an object, sent as JSON), { delayMs, status, body },
  // { lose: true } to press the key and never answer, or null to never answer (and not
  // press). By default: 200 {"ok":true,"seq":N} at once. A 200 for a tap not pressed
  // before that comes 2 s or more after its time is made the program's refusal.
  answerKey = (request) => ({ status: 200, body: { ok: true, seq: request.seq } });
  // While stalled (stall() to resume()), the streams carry nothing, neither time nor
  // screens, and stay open: a stalled program, or a Wi-Fi that dropped.
  stalled = false;
  // While set, new event streams are refused: 'drop' closes the connection at once (as a
  // stopped program does), 'status' answers 503 without a stream.
  refuseStreams = null;

  #started = Date.now();

  static async start() {
    const fake = new FakeCdu();
    await fake.#listen();
    return fake;
  }

  async #listen() {
    this.#server = http.createServer((req, res) => this.#serve(req, res));
    this.#server.on('connection', (socket) => {
      this.#sockets.add(socket);
      socket.on('close', () => this.#sockets.delete(socket));
    });
    await new Promise((resolve, reject) => {
      this.#server.once('error', reject);
      this.#server.listen(0, '127.0.0.1', resolve);
    });
    this.url = `http://127.0.0.1:${this.#server.address().port}`;
  }

  // The fake's clock, the one it sends in time events and judges a tap's time by.
  now() {
    return Math.floor(performance.now()) + 5_000_000;
  }

  #timeEvent() {
    return `event: time\ndata: ${this.now()}\n\n`;
  }

  stall() {
    this.stalled = true;
  }

  // The streams go on, each with its time first, as a program that goes on sends it.
  resume() {
    this.stalled = false;
    for (const stream of this.#streams) stream.res.write(this.#timeEvent());
  }

  // Shows `value` (a screen object) on its side: sent at once on that side's streams.
  setScreen(value) {
    this.#screens[value.side] = value;
    if (this.stalled) return;
    for (const stream of this.#streams) {
      if (stream.side === value.side) stream.res.write(`data: ${JSON.stringify(value)}\n\n`);
    }
  }

  // Open event streams, by side.
  openStreams(side) {
    return [...this.#streams].filter((s) => s.side === side).length;
  }

  // Ends every open event stream abruptly, as a program that stops or a network that drops.
  breakStreams() {
    for (const stream of this.#streams) stream.res.socket?.destroy();
    this.#streams.clear();
  }

  // Resolves with the first `count` key requests once that many have come.
  waitForKeyRequests(count, timeoutMs = 10_000) {
    return this.#waitFor(
      () => this.keyRequests.length >= count,
      timeoutMs,
      () => `${count} key requests (have ${JSON.stringify(this.keyRequests)})`,
    ).then(() => this.keyRequests.slice(0, count));
  }

  // Resolves with the first `count` presses once that many have been made.
  waitForPresses(count, timeoutMs = 10_000) {
    return this.#waitFor(
      () => this.presses.length >= count,
      timeoutMs,
      () => `${count} presses (have ${JSON.stringify(this.presses)})`,
    ).then(() => this.presses.slice(0, count));
  }

  waitForStreams(side, count, timeoutMs = 10_000) {
    return this.#waitFor(
      () => this.openStreams(side) >= count,
      timeoutMs,
      () => `${count} open ${side} streams`,
    );
  }

  #waitFor(done, timeoutMs, what) {
    if (done()) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const waiter = { done, resolve };
      const timer = setTimeout(() => {
        this.#waiters = this.#waiters.filter((w) => w !== waiter);
        reject(new Error(`waited ${timeoutMs} ms for ${what()}`));
      }, timeoutMs);
      waiter.resolve = () => {
        clearTimeout(timer);
        resolve();
      };
      this.#waiters.push(waiter);
    });
  }

  #wake() {
    for (const waiter of [...this.#waiters]) {
      if (waiter.done()) {
        this.#waiters = this.#waiters.filter((w) => w !== waiter);
        waiter.resolve();
      }
    }
  }

  async stop() {
    this.refuseStreams = 'drop';
    for (const stream of this.#streams) clearInterval(stream.clock);
    for (const socket of this.#sockets) socket.destroy();
    await new Promise((resolve) => this.#server.close(resolve));
  }

  #serve(req, res) {
    const url = new URL(req.url, this.url);
    if (req.method !== 'GET') return this.#send(res, 405, 'text/plain', 'GET only');
    switch (url.pathname) {
      case '/cdu/screen':
        return this.#serveScreen(url, res);
      case '/cdu/events':
        return this.#serveEvents(url, req, res);
      case '/cdu/key':
        return this.#serveKey(url, req, res);
      default:
        return this.#serveFile(url.pathname, res);
    }
  }

  #send(res, status, type, body) {
    const bytes = Buffer.from(body);
    res.writeHead(status, {
      'Content-Type': type,
      'Content-Length': bytes.length,
      'Cache-Control': 'no-cache',
    });
    res.end(bytes);
  }

  #sendJson(res, status, value) {
    this.#send(res, status, 'application/json', JSON.stringify(value));
  }

  #side(url) {
    const side = url.searchParams.get('side');
    return side === 'L' || side === 'R' ? side : null;
  }

  #serveFile(pathname, res) {
    let name = null;
    if (pathname === '/cdu') name = kHtmlFile;
    else if (/^\/cdu\/[A-Za-z0-9._-]+$/.test(pathname) && pathname !== `/cdu/${kHtmlFile}`)
      name = pathname.slice(5);
    const type = name && kContentTypes[path.extname(name)];
    const file = type && path.join(kPageDir, name);
    if (!file || !fs.existsSync(file)) return this.#send(res, 404, 'text/plain', 'Not found');
    const body = fs.readFileSync(file);
    res.writeHead(200, {
      'Content-Type': type,
      'Content-Length': body.length,
      'Cache-Control': 'no-cache',
    });
    res.end(body);
  }

  #serveScreen(url, res) {
    const side = this.#side(url);
    if (!side) return this.#sendJson(res, 400, { ok: false, why: 'Bad side' });
    this.#sendJson(res, 200, this.#screens[side]);
  }

  #serveEvents(url, req, res) {
    const side = this.#side(url);
    if (!side) return this.#sendJson(res, 400, { ok: false, why: 'Bad side' });
    this.streamRequests[side] += 1;
    if (this.refuseStreams === 'drop') {
      req.socket.destroy();
      return;
    }
    if (this.refuseStreams === 'status')
      return this.#sendJson(res, 503, { ok: false, why: 'Restarting' });
    res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
    if (!this.stalled)
      res.write(`${this.#timeEvent()}data: ${JSON.stringify(this.#screens[side])}\n\n`);
    const stream = {
      side,
      res,
      clock: setInterval(() => {
        if (!this.stalled) res.write(this.#timeEvent());
      }, kTimeMs),
    };
    this.#streams.add(stream);
    res.on('close', () => {
      clearInterval(stream.clock);
      this.#streams.delete(stream);
      this.#wake();
    });
    this.#wake();
  }

  #serveKey(url, req, res) {
    const q = url.searchParams;
    const seq = Number(q.get('seq'));
    const tapAt = q.has('at') ? Number(q.get('at')) : null;
    const request = {
      side: q.get('side'),
      name: q.get('name'),
      page: q.get('page'),
      seq,
      tapAt,
      age: tapAt === null ? null : this.now() - tapAt,
      at: Date.now() - this.#started,
    };
    const id = `${request.page}/${request.seq}`;
    request.repeat = this.keyRequests.some((r) => `${r.page}/${r.seq}` === id);
    this.keyRequests.push(request);
    this.#openKeys += 1;
    this.mostOpenKeys = Math.max(this.mostOpenKeys, this.#openKeys);
    res.on('close', () => {
      this.#openKeys -= 1;
    });
    this.#wake();

    if (
      !this.#side(url) ||
      !/^[A-Za-z0-9_-]{1,32}$/.test(request.page ?? '') ||
      !Number.isSafeInteger(seq) ||
      seq < 1
    ) {
      return this.#sendJson(res, 400, { ok: false, seq, why: 'Bad parameters' });
    }
    if (!kKeys.has(request.name))
      return this.#sendJson(res, 404, { ok: false, seq, why: 'Unknown key' });
    let answer = this.answerKey(request);
    if (answer === null) return; // never answered; the browser gives up on it
    const reply = () => {
      if ((answer.status === 200 || answer.lose) && !this.#pressed.has(id)) {
        if (request.age !== null && request.age >= kMaxTapAgeMs) {
          answer = { status: 409, body: { ok: false, seq, why: 'Tap came too late' } };
        } else {
          this.#pressed.add(id);
          this.presses.push({ side: request.side, name: request.name, seq });
          this.#wake();
        }
      }
      if (answer.lose) return; // pressed, and the answer lost on the way
      if (!res.destroyed) this.#sendJson(res, answer.status, answer.body);
    };
    if (answer.delayMs) setTimeout(reply, answer.delayMs);
    else reply();
  }
}
