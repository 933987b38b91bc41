// Runs the fake simulator (tests/fakesim) for a test: starts it on a free port of 127.0.0.1,
// sends it commands and waits for their answers, and collects the lines it records.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';

export const fakesimPath = () => {
  const path = process.env.CORVANEL_FAKESIM;
  if (!path) throw new Error('CORVANEL_FAKESIM names the fake simulator (see tests/protocol/run)');
  return path;
};

// How long any one wait of a test may take before it fails.
export const WAIT_MS = 10000;

export class FakeSim {
  static async start(args = []) {
    const fake = new FakeSim(args);
    fake.port = Number(
      (await fake.#next((line) => line.startsWith('listening ')))[0].split(' ')[1],
    );
    return fake;
  }

  constructor(args) {
    // The fake ends by itself after this long, whatever happens to the test.
    this.child = spawn(fakesimPath(), ['--port', '0', '--timeout', '120', ...args], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    this.lines = []; // every line it printed, in order
    this.waiters = [];
    this.exited = once(this.child, 'exit');
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      this.lines.push(line);
      this.waiters = this.waiters.filter((w) => !w.check());
    });
  }

  // The lines that record calls and connections (not answers to commands).
  records() {
    return this.lines.filter((l) => !/^(ok|error|listening) /.test(l) && !/^ok [a-z-]+$/.test(l));
  }

  // Waits until the lines from index `from` on hold one that `match` accepts; resolves with
  // [line, index].
  #next(match, from = 0, what = 'a line') {
    return new Promise((resolve, reject) => {
      const waiter = {
        check: () => {
          for (let i = from; i < this.lines.length; ++i) {
            if (match(this.lines[i])) {
              clearTimeout(waiter.timer);
              resolve([this.lines[i], i]);
              return true;
            }
          }
          return false;
        },
      };
      if (waiter.check()) return;
      waiter.timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        reject(
          new Error(
            `fake simulator: no ${what} within ${WAIT_MS} ms; it printed:\n${this.lines.join('\n')}`,
          ),
        );
      }, WAIT_MS);
      this.waiters.push(waiter);
    });
  }

  // Sends one command and resolves with its answer line ("ok VERB" or "error VERB: ...").
  async command(line) {
    const from = this.lines.length;
    const verb = line.split(' ')[0];
    this.child.stdin.write(line + '\n');
    const [answer] = await this.#next(
      (l) => l === `ok ${verb}` || l.startsWith(`error ${verb}:`),
      from,
      `answer to "${line}"`,
    );
    return answer;
  }

  // Like command, but the command must succeed.
  async do(line) {
    const answer = await this.command(line);
    if (!answer.startsWith('ok ')) throw new Error(`fake simulator: "${line}" gave "${answer}"`);
  }

  // Waits until a recorded line equal to `line` (or accepted by a function) comes.
  async record(line, from = 0) {
    const match = typeof line === 'function' ? line : (l) => l === line;
    return (await this.#next(match, from, `record ${line}`))[0];
  }

  async stop() {
    if (this.child.exitCode === null) {
      this.child.stdin.end('exit\n');
      const timer = setTimeout(() => this.child.kill('SIGKILL'), WAIT_MS);
      await this.exited;
      clearTimeout(timer);
    }
  }
}
