// A TCP proxy on 127.0.0.1 between the browser and the program that notes the status of
// every answer and can lose the answer to one key request: every byte passes unchanged,
// except that once armed, the answer
// to the next /cdu/key request is lost in one of three ways:
//   'hold'  held back for good: the browser gives the request up itself
//   'drop'  the connection closes the moment the answer comes, before any of it is
//           passed on (Chromium may send the request again on its own at once)
//   'cut'   the first bytes of the answer are passed on, then the connection closes: the
//           request fails in the page, which has to send it again
import net from 'node:net';

// Enough of "HTTP/1.1 200 OK" to show an answer had begun, not enough to be one.
const kCutBytes = 10;

export class LoopbackProxy {
  #server;
  #sockets = new Set();
  #target;
  #started = Date.now();
  url = '';
  // How to lose the next key answer: 'hold', 'drop', 'cut' or null (pass it on).
  loseNext = null;
  // Every key request that passed: { target, at (ms since start), lost (as loseNext) }.
  keyRequests = [];
  // Every request's first answer line as the program sent it: { target, status }.
  answers = [];

  static async start(targetPort) {
    const proxy = new LoopbackProxy();
    proxy.#target = targetPort;
    proxy.#server = net.createServer((client) => proxy.#pair(client));
    await new Promise((resolve, reject) => {
      proxy.#server.once('error', reject);
      proxy.#server.listen(0, '127.0.0.1', resolve);
    });
    proxy.url = `http://127.0.0.1:${proxy.#server.address().port}`;
    return proxy;
  }

  #track(socket) {
    this.#sockets.add(socket);
    socket.on('close', () => this.#sockets.delete(socket));
    socket.on('error', () => {});
  }

  #pair(client) {
    const upstream = net.connect({ host: '127.0.0.1', port: this.#target });
    this.#track(client);
    this.#track(upstream);
    // The browser sends one request at a time on a connection (no pipelining), so the
    // bytes the program sends after a key request are that request's answer.
    let losing = null;
    let asked = null; // the target of the request whose answer has not begun
    client.on('data', (chunk) => {
      for (const m of chunk.toString('latin1').matchAll(/^[A-Z]+ (\S+) HTTP\/1\.1\r$/gm)) {
        asked = m[1];
        if (!asked.startsWith('/cdu/key?')) continue;
        const lost = this.loseNext;
        this.loseNext = null;
        losing = lost;
        this.keyRequests.push({ target: asked, at: Date.now() - this.#started, lost });
      }
      upstream.write(chunk);
    });
    upstream.on('data', (chunk) => {
      if (asked !== null) {
        const m = /^HTTP\/1\.1 (\d{3}) /.exec(chunk.toString('latin1', 0, 16));
        this.answers.push({ target: asked, status: m ? Number(m[1]) : null });
        asked = null;
      }
      if (losing === 'hold') return;
      if (losing === 'drop' || losing === 'cut') {
        if (losing === 'cut') client.write(chunk.subarray(0, kCutBytes));
        client.destroy();
        upstream.destroy();
        return;
      }
      client.write(chunk);
    });
    client.on('close', () => upstream.destroy());
    upstream.on('close', () => client.destroy());
  }

  async stop() {
    for (const socket of this.#sockets) socket.destroy();
    await new Promise((resolve) => this.#server.close(resolve));
  }
}
