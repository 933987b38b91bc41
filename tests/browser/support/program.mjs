// Starts the Linux program on 127.0.0.1 with a free port and follows what it prints:
// its heading, the address to connect to, and every call its simulator stand-in receives.
import { spawn } from 'node:child_process';
import readline from 'node:readline';

const kStartTimeoutMs = 10_000;
const kStopTimeoutMs = 5_000;

export function binaryPath() {
  const binary = process.env.CORVANEL_BINARY;
  if (!binary) {
    throw new Error('CORVANEL_BINARY is not set; run the tests through tests/browser/run');
  }
  return binary;
}

// One transmit received by the stand-in: `Simulator: transmit EXEC #70188 press`.
const kTransmit = /^Simulator: transmit (\S+) #(\d+) (press|release)$/;

export function parseTransmit(line) {
  const m = kTransmit.exec(line);
  return m ? { name: m[1], event: Number(m[2]), action: m[3] } : null;
}

export class Program {
  #child;
  #lines = [];
  #waiters = [];
  #exit = null;
  #exited;
  port = 0;

  // Starts the program; `args` go after `--address 127.0.0.1 --port 0`, so that e.g.
  // ['--port', '8123'] (the last --port counts) or ['--no-simulator'] change them.
  static async start({ args = [] } = {}) {
    const program = new Program();
    await program.#start(args);
    return program;
  }

  async #start(args) {
    this.#child = spawn(binaryPath(), ['--address', '127.0.0.1', '--port', '0', ...args], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    // 'close' rather than 'exit': it comes after the last printed line has been read.
    this.#exited = new Promise((resolve) => {
      this.#child.on('close', (code, signal) => {
        this.#exit = { code, signal };
        this.#wake();
        resolve(this.#exit);
      });
    });
    this.#child.on('error', (error) => {
      this.#exit = { code: null, signal: null, error };
      this.#wake();
    });
    readline.createInterface({ input: this.#child.stdout }).on('line', (line) => {
      this.#lines.push(line);
      this.#wake();
    });
    this.stderr = '';
    this.#child.stderr.on('data', (chunk) => {
      this.stderr += chunk;
    });

    const connect = await this.waitForLine((l) => /^Connect to "/.test(l), kStartTimeoutMs);
    const m = /^Connect to "127\.0\.0\.1:(\d+)" with your mobile device\.$/.exec(connect);
    if (!m) throw new Error(`unexpected address line: ${connect}`);
    this.port = Number(m[1]);
    if (!(this.port > 0 && this.port < 65536)) throw new Error(`bad port in: ${connect}`);
  }

  get url() {
    return `http://127.0.0.1:${this.port}/`;
  }

  // Every line printed so far.
  get lines() {
    return [...this.#lines];
  }

  // Transmits received by the stand-in, from line index `from` on.
  transmits(from = 0) {
    return this.#lines.slice(from).map(parseTransmit).filter(Boolean);
  }

  // Index to pass to transmits() to see only what arrives from now on.
  mark() {
    return this.#lines.length;
  }

  #wake() {
    for (const waiter of [...this.#waiters]) waiter();
  }

  // Resolves once `done()` holds, re-checked after every printed line; rejects after
  // `timeoutMs` or when the program ends first.
  waitUntil(done, timeoutMs, what) {
    return new Promise((resolve, reject) => {
      const check = () => {
        let value;
        try {
          value = done();
        } catch (error) {
          finish();
          reject(error);
          return;
        }
        if (value) {
          finish();
          resolve(value);
          return;
        }
        if (this.#exit) {
          finish();
          reject(
            new Error(
              `the program ended (${JSON.stringify(this.#exit)}) while waiting for ${what}\n${this.#tail()}`,
            ),
          );
        }
      };
      const timer = setTimeout(() => {
        finish();
        reject(new Error(`timed out after ${timeoutMs} ms waiting for ${what}\n${this.#tail()}`));
      }, timeoutMs);
      const finish = () => {
        clearTimeout(timer);
        this.#waiters = this.#waiters.filter((w) => w !== check);
      };
      this.#waiters.push(check);
      check();
    });
  }

  waitForLine(match, timeoutMs, from = 0) {
    return this.waitUntil(
      () => this.#lines.slice(from).find(match),
      timeoutMs,
      `a line matching ${match}`,
    );
  }

  // Waits until at least `count` transmits have arrived since `from`; returns them.
  async waitForTransmits(count, timeoutMs, from = 0) {
    await this.waitUntil(
      () => this.transmits(from).length >= count,
      timeoutMs,
      `${count} transmits`,
    );
    return this.transmits(from);
  }

  #tail() {
    return `last lines:\n${this.#lines.slice(-10).join('\n')}\nstderr:\n${this.stderr}`;
  }

  get running() {
    return this.#exit === null;
  }

  // Stops the program where it is (SIGSTOP), as a frozen PC or a Wi-Fi dropout looks to a
  // phone: its sockets stay open and the kernel still takes connections, nothing answers.
  pause() {
    this.#child.kill('SIGSTOP');
  }

  // Lets a paused program go on (SIGCONT).
  resume() {
    this.#child.kill('SIGCONT');
  }

  // SIGTERM (and SIGCONT, should it be paused), then waits for the exit; returns
  // { code, signal }.
  async stop() {
    if (this.#exit) return this.#exit;
    this.#child.kill('SIGTERM');
    this.#child.kill('SIGCONT');
    const timer = setTimeout(() => this.#child.kill('SIGKILL'), kStopTimeoutMs);
    try {
      return await this.#exited;
    } finally {
      clearTimeout(timer);
    }
  }
}
