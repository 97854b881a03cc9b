// The small WebSocket client that the Firefox driver speaks WebDriver BiDi
// with: its frame coding, and a whole exchange with a server on 127.0.0.1
// written here on the same frame coding.
import assert from 'node:assert/strict';
import net from 'node:net';
import { describe, it } from 'node:test';

import {
  FrameDecoder, OPCODES, acceptFor, connectWebSocket, encodeFrame,
} from './websocket.mjs';

const MASK = Buffer.from([0x37, 0xfa, 0x21, 0x3d]);

// Cuts `bytes` into pieces of `size` bytes (the last may be shorter).
function pieces(bytes, size) {
  const out = [];
  for (let at = 0; at < bytes.length; at += size) out.push(bytes.subarray(at, at + size));
  return out;
}

function patterned(length) {
  const payload = Buffer.alloc(length);
  for (let i = 0; i < length; i++) payload[i] = (i * 31 + 7) & 0xff;
  return payload;
}

describe('frame coding', () => {
  it('the accept value of the example handshake', () => {
    assert.equal(acceptFor('dGhlIHNhbXBsZSBub25jZQ=='), 's3pPLMBiTxaQ9kYGzzhZRbK+xOo=');
  });

  it('headers: 7-bit, 16-bit and 64-bit lengths, the mask bit and key', () => {
    const cases = [
      { length: 0, mask: null, header: [0x81, 0x00] },
      { length: 125, mask: null, header: [0x81, 125] },
      { length: 126, mask: null, header: [0x81, 126, 0x00, 126] },
      { length: 65535, mask: null, header: [0x81, 126, 0xff, 0xff] },
      { length: 65536, mask: null, header: [0x81, 127, 0, 0, 0, 0, 0, 1, 0, 0] },
      { length: 5, mask: MASK, header: [0x81, 0x85, ...MASK] },
      { length: 300, mask: MASK, header: [0x81, 0xfe, 0x01, 0x2c, ...MASK] },
    ];
    for (const { length, mask, header } of cases) {
      const frame = encodeFrame({ opcode: OPCODES.text, payload: patterned(length), mask });
      assert.deepEqual([...frame.subarray(0, header.length)], header, `length ${length}`);
      assert.equal(frame.length, header.length + length, `length ${length}`);
    }
    const masked = encodeFrame({ opcode: OPCODES.text, payload: Buffer.from('Hello'), mask: MASK });
    assert.deepEqual([...masked.subarray(6)], [...Buffer.from('Hello')].map((b, i) => b ^ MASK[i & 3]));
    assert.equal(encodeFrame({ opcode: OPCODES.continuation, fin: false })[0], 0x00);
    assert.equal(encodeFrame({ opcode: OPCODES.close })[0], 0x88);
  });

  it('a decoder gives back every frame whole, however the bytes arrive', () => {
    for (const length of [0, 1, 125, 126, 127, 65535, 65536, 200_000]) {
      for (const mask of [null, MASK]) {
        const payload = patterned(length);
        const frames = [
          encodeFrame({ opcode: OPCODES.text, payload, mask, fin: false }),
          encodeFrame({ opcode: OPCODES.ping, payload: Buffer.from('p'), mask }),
          encodeFrame({ opcode: OPCODES.continuation, payload: Buffer.from('end'), mask }),
        ];
        const stream = Buffer.concat(frames);
        for (const size of length <= 300 ? [1, 2, 7, stream.length] : [1000, 65536, stream.length]) {
          const decoder = new FrameDecoder();
          const got = pieces(stream, size).flatMap((piece) => decoder.push(piece));
          const what = `length ${length}, ${mask ? 'masked' : 'unmasked'}, pieces of ${size}`;
          assert.equal(got.length, 3, what);
          assert.deepEqual(got.map(({ fin, opcode, masked }) => ({ fin, opcode, masked })), [
            { fin: false, opcode: OPCODES.text, masked: mask !== null },
            { fin: true, opcode: OPCODES.ping, masked: mask !== null },
            { fin: true, opcode: OPCODES.continuation, masked: mask !== null },
          ], what);
          assert.ok(got[0].payload.equals(payload), what);
          assert.equal(got[1].payload.toString(), 'p', what);
          assert.equal(got[2].payload.toString(), 'end', what);
          assert.equal(decoder.buffered.length, 0, what);
        }
      }
    }
  });

  it('a decoder refuses malformed frames', () => {
    const cases = [
      ['reserved bits', Buffer.from([0xc1, 0x00])],
      ['a control frame over 125 bytes', encodeFrame({ opcode: OPCODES.ping, payload: patterned(126) })],
      ['a fragmented control frame', encodeFrame({ opcode: OPCODES.close, fin: false })],
      ['a length past 2^53', Buffer.from([0x81, 127, 0x00, 0x20, 0, 0, 0, 0, 0, 0])],
    ];
    for (const [what, bytes] of cases) {
      assert.throws(() => new FrameDecoder().push(bytes), Error, what);
    }
  });
});

// A server that accepts one WebSocket upgrade and then plays `script` with
// the socket, the request's headers and a decoder of what the client sends.
async function withServer(answerUpgrade, script) {
  const server = net.createServer();
  const done = new Promise((resolve, reject) => {
    server.once('connection', (socket) => {
      server.close();
      let request = Buffer.alloc(0);
      const onData = async (chunk) => {
        request = Buffer.concat([request, chunk]);
        const end = request.indexOf('\r\n\r\n');
        if (end < 0) return;
        socket.off('data', onData);
        const lines = request.subarray(0, end).toString('latin1').split('\r\n');
        const headers = new Map(lines.slice(1).map((line) => {
          const colon = line.indexOf(':');
          return [line.slice(0, colon).trim().toLowerCase(), line.slice(colon + 1).trim()];
        }));
        socket.write(answerUpgrade(headers));
        try {
          resolve(await script(socket, { requestLine: lines[0], headers }));
        } catch (e) {
          reject(e);
        } finally {
          socket.destroy();
        }
      };
      socket.on('data', onData);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `ws://127.0.0.1:${server.address().port}/session`, done };
}

const accepting = (headers) => [
  'HTTP/1.1 101 Switching Protocols',
  'Upgrade: websocket',
  'Connection: Upgrade',
  `Sec-WebSocket-Accept: ${acceptFor(headers.get('sec-websocket-key'))}`,
  '', '',
].join('\r\n');

// Resolves with the next `count` frames the client sends on `socket`.
function framesFrom(socket, decoder, count) {
  return new Promise((resolve) => {
    const got = [];
    const onData = (chunk) => {
      got.push(...decoder.push(chunk));
      if (got.length >= count) {
        socket.off('data', onData);
        resolve(got);
      }
    };
    socket.on('data', onData);
  });
}

describe('a client talking to a server on 127.0.0.1', () => {
  it('upgrades, sends masked text, joins fragments, answers ping and close', async () => {
    const big = 'ü'.repeat(40_000);  // 80,000 bytes: a 64-bit length
    const { url, done } = await withServer(accepting, async (socket, { requestLine, headers }) => {
      assert.equal(requestLine, 'GET /session HTTP/1.1');
      assert.equal(headers.get('upgrade'), 'websocket');
      assert.equal(headers.get('sec-websocket-version'), '13');
      assert.equal(Buffer.from(headers.get('sec-websocket-key'), 'base64').length, 16);
      const decoder = new FrameDecoder();
      const [hello] = await framesFrom(socket, decoder, 1);
      assert.deepEqual({ opcode: hello.opcode, fin: hello.fin, masked: hello.masked, text: hello.payload.toString() },
        { opcode: OPCODES.text, fin: true, masked: true, text: '{"id":1}' });
      // A message in three fragments with a ping between them, then a large
      // one, then the server closes.
      socket.write(Buffer.concat([
        encodeFrame({ opcode: OPCODES.text, payload: Buffer.from('{"a":'), fin: false }),
        encodeFrame({ opcode: OPCODES.ping, payload: Buffer.from('are you there') }),
        encodeFrame({ opcode: OPCODES.continuation, payload: Buffer.from('"✓'), fin: false }),
        encodeFrame({ opcode: OPCODES.continuation, payload: Buffer.from('"}') }),
        encodeFrame({ opcode: OPCODES.text, payload: Buffer.from(big) }),
        encodeFrame({ opcode: OPCODES.close, payload: Buffer.from([0x03, 0xe8]) }),
      ]));
      return framesFrom(socket, decoder, 2);
    });
    const client = await connectWebSocket(url);
    const messages = [];
    client.on('message', (text) => messages.push(text));
    client.send('{"id":1}');
    const [pong, close] = await done;
    assert.deepEqual({ opcode: pong.opcode, masked: pong.masked, text: pong.payload.toString() },
      { opcode: OPCODES.pong, masked: true, text: 'are you there' });
    assert.deepEqual({ opcode: close.opcode, masked: close.masked, code: close.payload.readUInt16BE(0) },
      { opcode: OPCODES.close, masked: true, code: 1000 });
    assert.equal(await client.whenClosed, null);
    assert.deepEqual(messages, ['{"a":"✓"}', big]);
    assert.throws(() => client.send('late'), /closed/);
  });

  it('refuses a server that does not upgrade properly', async () => {
    const cases = [
      ['a refusal', () => 'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n', /refused the upgrade/],
      ['a wrong accept value', (headers) => accepting(new Map([['sec-websocket-key', 'x' + headers.get('sec-websocket-key')]])),
        /wrong Sec-WebSocket-Accept/],
      ['an extension not offered', (headers) => accepting(headers).replace('\r\n\r\n',
        '\r\nSec-WebSocket-Extensions: permessage-deflate\r\n\r\n'), /extension/],
    ];
    for (const [what, answer, error] of cases) {
      const { url, done } = await withServer(answer, (socket) => new Promise((resolve) => socket.once('close', resolve)));
      await assert.rejects(connectWebSocket(url), error, what);
      await done;
    }
  });

  it('a client whose server goes away reports the closed connection', async () => {
    const { url, done } = await withServer(accepting, async () => {});
    const client = await connectWebSocket(url);
    const error = await client.whenClosed;
    await done;
    assert.match(error.message, /closed/);
  });
});
