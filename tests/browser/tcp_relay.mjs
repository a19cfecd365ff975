// A TCP relay of the tests' own between the browser and parlix: it passes
// bytes through unchanged, and on request cuts one connection in the middle
// of an upload, or just before the answer to it, or holds that answer back,
// or freezes the connections it has (no byte moves either way until the
// browser gives up on them).
import net from 'node:net';

export function startRelay(targetHost, targetPort) {
  const conns = new Set();
  let cutAfter = -1; // bytes from the browser on one connection; -1: off
  let cutAnswerAfter = -1; // the same, for the cut before the answer
  let holdAnswerAfter = -1; // the same, for the answer held back
  const relay = {
    cuts: 0,
    port: 0,
    // Cuts the next connection that carries more than bytes from the browser.
    cutOnceAfter(bytes) {
      cutAfter = bytes;
    },
    // Cuts the next connection that has carried more than bytes from the
    // browser when the server answers on it: the browser never sees the answer.
    cutAnswerOnceAfter(bytes) {
      cutAnswerAfter = bytes;
    },
    // Freezes the next connection that has carried more than bytes from the
    // browser when the server answers on it, before the answer passes.
    holdAnswerOnceAfter(bytes) {
      holdAnswerAfter = bytes;
    },
    // Stops every open connection; new ones pass.
    freeze() {
      for (const c of conns) c.frozen = true;
      for (const c of conns) {
        c.client.pause();
        c.server.pause();
      }
    },
    close() {
      for (const c of conns) {
        c.client.destroy();
        c.server.destroy();
      }
      return new Promise((resolve) => srv.close(resolve));
    },
  };
  const srv = net.createServer((client) => {
    const server = net.connect(targetPort, targetHost);
    const c = { client, server, frozen: false, up: 0 };
    conns.add(c);
    const end = () => {
      conns.delete(c);
      client.destroy();
      server.destroy();
    };
    client.on('data', (chunk) => {
      if (c.frozen) return;
      c.up += chunk.length;
      if (cutAfter >= 0 && c.up > cutAfter) {
        cutAfter = -1;
        relay.cuts += 1;
        end();
        return;
      }
      if (!server.write(chunk)) client.pause();
    });
    server.on('drain', () => c.frozen || client.resume());
    server.on('data', (chunk) => {
      if (c.frozen) return;
      if (cutAnswerAfter >= 0 && c.up > cutAnswerAfter) {
        cutAnswerAfter = -1;
        relay.cuts += 1;
        end();
        return;
      }
      if (holdAnswerAfter >= 0 && c.up > holdAnswerAfter) {
        holdAnswerAfter = -1;
        c.frozen = true;
        client.pause();
        server.pause();
        return;
      }
      if (!client.write(chunk)) server.pause();
    });
    client.on('drain', () => c.frozen || server.resume());
    client.on('close', end);
    server.on('close', end);
    client.on('error', end);
    server.on('error', end);
  });
  return new Promise((resolve) =>
    srv.listen(0, '127.0.0.1', () => {
      relay.port = srv.address().port;
      resolve(relay);
    }),
  );
}
