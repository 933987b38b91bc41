// One raw GET on a fresh loopback connection: the exact bytes of the answer's header and body.
import net from 'node:net';

export function rawGet(port, target, timeoutMs = 5_000) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    const chunks = [];
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new Error(`no complete answer to GET ${target} within ${timeoutMs} ms`));
    }, timeoutMs);
    const done = (result, error) => {
      clearTimeout(timer);
      socket.destroy();
      if (error) reject(error);
      else resolve(result);
    };
    socket.on('connect', () => {
      socket.write(`GET ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`);
    });
    socket.on('data', (chunk) => {
      chunks.push(chunk);
      const all = Buffer.concat(chunks);
      const end = all.indexOf('\r\n\r\n');
      if (end < 0) return;
      const header = all.subarray(0, end + 4);
      const m = /\r\nContent-Length: (\d+)\r\n/.exec(header.toString('latin1'));
      if (!m) {
        done(null, new Error(`no Content-Length in ${JSON.stringify(header.toString('latin1'))}`));
        return;
      }
      const length = Number(m[1]);
      if (all.length >= header.length + length) {
        done({
          header,
          body: all.subarray(header.length, header.length + length),
          extra: all.length - header.length - length,
        });
      }
    });
    socket.on('error', (error) => done(null, error));
    socket.on('close', () =>
      done(null, new Error(`connection closed before the answer to GET ${target} was complete`)),
    );
  });
}
