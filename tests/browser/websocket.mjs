// A small WebSocket client (RFC 6455), enough to speak WebDriver BiDi to a
// browser on 127.0.0.1: the opening handshake, text messages (fragmented or
// not), ping, pong and close. No extensions, no subprotocols, no TLS.
//
// Written here rather than taken from npm so that the browser tests need no
// package at all: they run as they are on Debian's own Node.js 18 (which has
// no WebSocket) and on Node 20 (whose client is behind a flag), and nothing is
// fetched before a test runs inside its sealed network namespace.
import { createHash, randomBytes } from 'node:crypto';
import { EventEmitter } from 'node:events';
import net from 'node:net';

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

export const OPCODES = Object.freeze({
  continuation: 0x0,
  text: 0x1,
  binary: 0x2,
  close: 0x8,
  ping: 0x9,
  pong: 0xa,
});

// The Sec-WebSocket-Accept value a server must answer for `key`.
export function acceptFor(key) {
  return createHash('sha1').update(key + GUID).digest('base64');
}

// One frame as bytes. `mask` is the 4-byte masking key (a client must mask
// every frame it sends), or null for an unmasked frame.
export function encodeFrame({ opcode, payload = Buffer.alloc(0), fin = true, mask = null }) {
  const length = payload.length;
  let header;
  if (length < 126) {
    header = Buffer.alloc(2);
    header[1] = length;
  } else if (length < 0x10000) {
    header = Buffer.alloc(4);
    header[1] = 126;
    header.writeUInt16BE(length, 2);
  } else {
    header = Buffer.alloc(10);
    header[1] = 127;
    header.writeBigUInt64BE(BigInt(length), 2);
  }
  header[0] = (fin ? 0x80 : 0) | opcode;
  if (!mask) return Buffer.concat([header, payload]);
  header[1] |= 0x80;
  const body = Buffer.alloc(length);
  for (let i = 0; i < length; i++) body[i] = payload[i] ^ mask[i & 3];
  return Buffer.concat([header, mask, body]);
}

// Cuts a byte stream into frames: push() takes the next bytes and returns
// every frame they complete, as { fin, opcode, masked, payload } with the
// payload unmasked. A malformed frame throws.
export class FrameDecoder {
  constructor() {
    this.buffered = Buffer.alloc(0);
  }

  push(chunk) {
    this.buffered = this.buffered.length ? Buffer.concat([this.buffered, chunk]) : chunk;
    const frames = [];
    for (;;) {
      const frame = this.next();
      if (!frame) return frames;
      frames.push(frame);
    }
  }

  next() {
    const bytes = this.buffered;
    if (bytes.length < 2) return null;
    if (bytes[0] & 0x70) throw new Error('a frame with reserved bits set (no extension was agreed)');
    const fin = (bytes[0] & 0x80) !== 0;
    const opcode = bytes[0] & 0x0f;
    const masked = (bytes[1] & 0x80) !== 0;
    let length = bytes[1] & 0x7f;
    let offset = 2;
    if (length === 126) {
      if (bytes.length < 4) return null;
      length = bytes.readUInt16BE(2);
      offset = 4;
    } else if (length === 127) {
      if (bytes.length < 10) return null;
      const long = bytes.readBigUInt64BE(2);
      if (long > BigInt(Number.MAX_SAFE_INTEGER)) throw new Error(`a frame of ${long} bytes`);
      length = Number(long);
      offset = 10;
    }
    if (opcode >= 0x8 && (length > 125 || !fin)) throw new Error('a malformed control frame');
    const mask = masked ? bytes.subarray(offset, offset + 4) : null;
    if (masked) offset += 4;
    if (bytes.length < offset + length) return null;
    const payload = Buffer.from(bytes.subarray(offset, offset + length));
    if (mask) for (let i = 0; i < length; i++) payload[i] ^= mask[i & 3];
    this.buffered = bytes.subarray(offset + length);
    return { fin, opcode, masked, payload };
  }
}

// Joins the frames of one message; returns the whole message's text once
// its last frame has come, otherwise undefined.
class MessageAssembler {
  constructor() {
    this.parts = null;
  }

  add({ fin, opcode, payload }) {
    if (opcode === OPCODES.continuation) {
      if (!this.parts) throw new Error('a continuation frame outside a message');
      this.parts.push(payload);
    } else {
      if (this.parts) throw new Error('a new message inside a fragmented one');
      if (opcode !== OPCODES.text) throw new Error(`a message of opcode ${opcode} (only text is used)`);
      this.parts = [payload];
    }
    if (!fin) return undefined;
    const text = Buffer.concat(this.parts).toString('utf8');
    this.parts = null;
    return text;
  }
}

// A connected client. Events: 'message' (text), 'close' (an Error, or null
// for an orderly close); whenClosed resolves with the same value.
export class WebSocketClient extends EventEmitter {
  constructor(socket, rest) {
    super();
    this.socket = socket;
    this.closed = false;
    this.whenClosed = new Promise((resolve) => this.once('close', resolve));
    const decoder = new FrameDecoder();
    const assembler = new MessageAssembler();
    const receive = (chunk) => {
      try {
        for (const frame of decoder.push(chunk)) {
          if (frame.masked) throw new Error('the server masked a frame');
          if (frame.opcode === OPCODES.ping) {
            this.sendFrame(OPCODES.pong, frame.payload);
          } else if (frame.opcode === OPCODES.close) {
            this.sendFrame(OPCODES.close, frame.payload.subarray(0, 2));
            this.finish(null);
          } else if (frame.opcode !== OPCODES.pong) {
            const text = assembler.add(frame);
            if (text !== undefined) this.emit('message', text);
          }
        }
      } catch (e) {
        this.finish(e);
      }
    };
    socket.on('data', receive);
    socket.on('error', (e) => this.finish(e));
    socket.on('close', () => this.finish(new Error('the connection closed')));
    if (rest.length) queueMicrotask(() => receive(rest));
  }

  sendFrame(opcode, payload) {
    if (this.closed) return;
    this.socket.write(encodeFrame({ opcode, payload, mask: randomBytes(4) }));
  }

  send(text) {
    if (this.closed) throw new Error('the WebSocket is closed');
    this.sendFrame(OPCODES.text, Buffer.from(text, 'utf8'));
  }

  close() {
    if (this.closed) return;
    this.sendFrame(OPCODES.close, Buffer.from([0x03, 0xe8]));  // 1000, normal closure
    this.finish(null);
  }

  finish(error) {
    if (this.closed) return;
    this.closed = true;
    this.socket.end();
    this.socket.destroy();
    this.emit('close', error);
  }
}

// Opens ws://HOST:PORT/PATH; resolves with a WebSocketClient once the server
// has accepted the upgrade, rejects on any other answer or after `timeoutMs`.
export function connectWebSocket(url, timeoutMs = 10_000) {
  const { protocol, hostname, port, pathname, search } = new URL(url);
  if (protocol !== 'ws:') return Promise.reject(new Error(`not a ws: URL: ${url}`));
  const key = randomBytes(16).toString('base64');
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: hostname, port: Number(port || 80) });
    let answer = Buffer.alloc(0);
    const timer = setTimeout(() => fail(new Error(`no WebSocket upgrade from ${url} within ${timeoutMs} ms`)),
      timeoutMs);
    const fail = (e) => {
      clearTimeout(timer);
      socket.destroy();
      reject(e);
    };
    const onData = (chunk) => {
      answer = Buffer.concat([answer, chunk]);
      const end = answer.indexOf('\r\n\r\n');
      if (end < 0) {
        if (answer.length > 65536) fail(new Error('an overlong HTTP answer to the upgrade'));
        return;
      }
      socket.off('data', onData);
      socket.off('error', fail);
      clearTimeout(timer);
      const [status, ...fields] = answer.subarray(0, end).toString('latin1').split('\r\n');
      const headers = new Map(fields.map((line) => {
        const colon = line.indexOf(':');
        return [line.slice(0, colon).trim().toLowerCase(), line.slice(colon + 1).trim()];
      }));
      if (!/^HTTP\/1\.1 101\b/.test(status)) {
        fail(new Error(`${url} refused the upgrade: ${status}`));
      } else if (headers.get('sec-websocket-accept') !== acceptFor(key)) {
        fail(new Error(`${url} answered a wrong Sec-WebSocket-Accept`));
      } else if (headers.has('sec-websocket-extensions')) {
        fail(new Error(`${url} chose an extension that was not offered`));
      } else {
        resolve(new WebSocketClient(socket, answer.subarray(end + 4)));
      }
    };
    socket.on('data', onData);
    socket.on('error', fail);
    socket.once('connect', () => {
      socket.setNoDelay(true);
      socket.write([
        `GET ${pathname}${search} HTTP/1.1`,
        `Host: ${hostname}:${port}`,
        'Upgrade: websocket',
        'Connection: Upgrade',
        `Sec-WebSocket-Key: ${key}`,
        'Sec-WebSocket-Version: 13',
        '',
        '',
      ].join('\r\n'));
    });
  });
}
