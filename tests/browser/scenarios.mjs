// quelt-host end to end through a real browser, the same scenarios for every
// browser: the browser loads the test extension, whose helpers talk to the
// host with sendNativeMessage and connectNative, and quelt-peer stands in for
// the GUI. Each browser's test file calls browserTests with its driver
// (chromium.mjs, firefox.mjs).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { waitFor } from './harness.mjs';

const buildDir = path.resolve(process.env.QUELT_BUILD_DIR || 'build/linux-release');
const hostPath = path.join(buildDir, 'quelt-host');
const peerPath = path.join(buildDir, 'peer', 'quelt-peer');
const registerPath = path.join(buildDir, 'tools', 'register', 'quelt-register');

// The browser's wrapper script needs the usual tools; nothing else is on the
// path, so the host's own search for a GUI program stays within known places.
const SEARCH_PATH = '/usr/bin:/bin';
const WS_PORT = 41234;  // only advertised in the record; nothing listens there
const TEST_TIMEOUT = { timeout: 60_000 };
const REPLY_TIMEOUT_MS = 25_000;  // above the host's own 20 s wait for a GUI

const NOT_RUNNING = { ok: false, error: 'quelt is not running' };
const BAD_JSON = { ok: false, error: 'bad json' };
const NO_WS_PORT = { ok: false, error: 'quelt has no websocket port' };
const PING_OK = { ok: true };

// Opens a browser for the tests of one describe block and closes it after
// them, checking that nothing started for this run outlives it.
function useBrowser(driver, options) {
  const state = { browser: null };
  before(async () => {
    state.browser = await driver.launch({ hostPath, registerPath, ...options });
  }, TEST_TIMEOUT);
  after(async () => {
    const browser = state.browser;
    if (!browser) return;
    await browser.close();
    assert.deepEqual(browser.leftovers, [], 'processes of this run left after the browser closed');
  }, TEST_TIMEOUT);
  return state;
}

function oneShot(browser, message) {
  return browser.call('oneShot', browser.hostName, message, REPLY_TIMEOUT_MS);
}

// Sends `messages` on one port and returns what the port saw once as many
// replies have come (or it disconnected, or the time is up).
async function exchange(browser, portId, messages, expectedCount = messages.length) {
  const posted = await browser.call('post', portId, messages);
  assert.deepEqual(posted, { posted: messages.length });
  return browser.call('awaitReplies', portId, expectedCount, REPLY_TIMEOUT_MS);
}

function readRecord(browser) {
  return JSON.parse(fs.readFileSync(path.join(browser.dirs.profile, 'ipc.json'), 'utf8'));
}

// One-shot hosts end after their reply; wait for that so that the hosts
// counted on a port are the port's own.
function noHostsLeft(browser) {
  return waitFor('one-shot hosts to end', () => (browser.hostProcesses().length === 0 ? true : undefined));
}

// The host looks for quelt-gui beside itself and on the path when the
// configured program is missing; one found there would make this case moot.
const reachableGui = [path.dirname(hostPath), ...SEARCH_PATH.split(':')]
  .map((dir) => path.join(dir, 'quelt-gui'))
  .find((file) => fs.existsSync(file));

// Registers every scenario for the browser that `driver` describes: its name,
// executable, launch({ hostPath, guiPath, registerPath, env, label }),
// hostArguments(browser), the arguments it starts a host with, and
// sendsNonObjectOneShot, whether sendNativeMessage passes a payload that is
// not an object on to the host.
export function browserTests(driver) {
  for (const [what, file] of [['the host', hostPath], ['quelt-peer', peerPath],
    ['quelt-register', registerPath], [driver.name, driver.executable]]) {
    try {
      fs.accessSync(file, fs.constants.X_OK);
    } catch {
      throw new Error(`${what} is not an executable at ${file} (build it, or install the browser)`);
    }
  }

  describe(`${driver.name}: a browser with quelt-peer as the GUI`, () => {
    const ctx = useBrowser(driver, {
      label: 'peer',
      guiPath: peerPath,
      env: { QUELT_PEER_WS_PORT: String(WS_PORT), PATH: SEARCH_PATH },
    });

    it('ping and ws-token answer "not running" and do not start the GUI', TEST_TIMEOUT, async () => {
      const browser = ctx.browser;
      for (const message of [{ type: 'ping' }, { type: 'ws-token' }]) {
        assert.deepEqual(await oneShot(browser, message), { reply: NOT_RUNNING }, message.type);
      }
      assert.deepEqual(browser.guiProcesses(), []);
      assert.equal(fs.existsSync(path.join(browser.dirs.profile, 'ipc.json')), false);
    });

    it('a one-shot message starts the GUI and gets its echo', TEST_TIMEOUT, async () => {
      const browser = ctx.browser;
      const message = {
        type: 'hello',
        n: 1,
        list: [1, 'two', null, true, false, { deep: { x: -1.5, e: [] } }],
        text: 'é ✓ 𝄞 "quoted" \\ back\nslash / tab\t',
        empty: {},
      };
      assert.deepEqual(await oneShot(browser, message), { reply: { ok: true, echo: message } });
      // The GUI outlives the one-shot host that started it, with the options
      // the host passes.
      const guis = browser.guiProcesses();
      assert.equal(guis.length, 1, 'one GUI started');
      assert.deepEqual(guis[0].args, [peerPath, '--minimized', '--config', browser.dirs.profile]);
      // Whatever the browser does to the host once the reply is in (end of
      // input, then signals to the host's pid), the GUI stays.
      await noHostsLeft(browser);
      assert.deepEqual(browser.guiProcesses(), guis, 'the GUI outlived the host that started it');
    });

    it('ping is answered by the running GUI', TEST_TIMEOUT, async () => {
      assert.deepEqual(await oneShot(ctx.browser, { type: 'ping' }), { reply: PING_OK });
    });

    it('ws-token answers with the token and WebSocket port of the discovery record', TEST_TIMEOUT,
      async () => {
        const browser = ctx.browser;
        const record = readRecord(browser);
        assert.equal(record.ws_port, WS_PORT);
        assert.match(record.token, /^[0-9a-f]{32}$/);
        assert.deepEqual(await oneShot(browser, { type: 'ws-token' }),
          { reply: { ok: true, token: record.token, ws_port: WS_PORT } });
      });

    it('a message carrying its own "token" still reaches the GUI with the right one', TEST_TIMEOUT,
      async () => {
        const reply = await oneShot(ctx.browser, { type: 'forged', token: 'not-the-token' });
        assert.deepEqual(reply, { reply: { ok: true, echo: { type: 'forged' } } });
      });

    it('a large message and its echo pass whole', TEST_TIMEOUT, async () => {
      // Well above a pipe's buffer both ways, below the browser's 1 MiB limit
      // for a reply.
      const chunk = 'quelt-0123456789-ü-✓-';
      const text = chunk.repeat(Math.ceil(700 * 1024 / chunk.length));
      const message = { type: 'large', text };
      assert.deepEqual(await oneShot(ctx.browser, message), { reply: { ok: true, echo: message } });
    });

    it('a reply over the browser\'s 1 MiB limit is answered "reply too large" and the port lives on',
      TEST_TIMEOUT, async () => {
        // The echo of this message is over 1 MiB: passed on, it would make the
        // browser end the port, and the message after it would be lost.
        const browser = ctx.browser;
        await noHostsLeft(browser);
        const portId = await browser.call('openPort', browser.hostName);
        try {
          const large = { type: 'large', text: 'x'.repeat(1100 * 1024) };
          const seen = await exchange(browser, portId,
            [{ type: 'seq', n: 0 }, large, { type: 'seq', n: 1 }]);
          assert.deepEqual(seen, {
            replies: [{ ok: true, echo: { type: 'seq', n: 0 } },
              { ok: false, error: 'reply too large' },
              { ok: true, echo: { type: 'seq', n: 1 } }],
            disconnected: false,
            error: null,
            timedOut: false,
          });
        } finally {
          await browser.call('closePort', portId);
        }
      });

    it('a port carries several messages to one host, answered in order', TEST_TIMEOUT, async () => {
      const browser = ctx.browser;
      const token = readRecord(browser).token;
      await noHostsLeft(browser);
      const portId = await browser.call('openPort', browser.hostName);
      try {
        const first = Array.from({ length: 5 }, (_, n) => ({ type: 'seq', n }));
        const seen = await exchange(browser, portId, first);
        assert.deepEqual(seen, {
          replies: first.map((m) => ({ ok: true, echo: m })),
          disconnected: false,
          error: null,
          timedOut: false,
        });
        const hosts = browser.hostProcesses();
        assert.equal(hosts.length, 1, 'one host for the port');
        // The browser passes arguments of its own (Chromium the extension's
        // origin, Firefox the manifest's path and the add-on's id); every
        // reply here and in the other scenarios is the same in each browser.
        assert.deepEqual(hosts[0].args, [hostPath, ...driver.hostArguments(browser)],
          'the host runs with the arguments the browser gives');

        // The host's own answers and relayed ones keep their order too.
        const second = [{ type: 'seq', n: 5 }, { type: 'ping' }, { type: 'ws-token' }, 'not an object',
          { type: 'seq', n: 6 }];
        const seenAfter = await exchange(browser, portId, second, first.length + second.length);
        assert.deepEqual(seenAfter.replies.slice(first.length), [
          { ok: true, echo: { type: 'seq', n: 5 } },
          PING_OK,
          { ok: true, token, ws_port: WS_PORT },
          BAD_JSON,
          { ok: true, echo: { type: 'seq', n: 6 } },
        ]);
        assert.equal(seenAfter.disconnected, false);
        assert.deepEqual(browser.hostProcesses().map((p) => p.pid), hosts.map((p) => p.pid),
          'the same host answered every message');
      } finally {
        await browser.call('closePort', portId);
      }
    });

    it('messages that are not JSON objects get "bad json" and the port lives on', TEST_TIMEOUT,
      async () => {
        const browser = ctx.browser;
        const notObjects = ['text', '', [1, 2], [], 42, -0.5, 0, null, true, false];
        const portId = await browser.call('openPort', browser.hostName);
        try {
          const seen = await exchange(browser, portId, [...notObjects, { type: 'after' }]);
          assert.deepEqual(seen.replies, [...notObjects.map(() => BAD_JSON), { ok: true, echo: { type: 'after' } }]);
          assert.equal(seen.disconnected, false);
        } finally {
          await browser.call('closePort', portId);
        }
      });

    it('sendNativeMessage never gets a wrong reply for a non-object payload', TEST_TIMEOUT, async () => {
      // Chromium's own argument check refuses these before a host starts;
      // Firefox sends them, and the host must call them bad json.
      for (const payload of ['text', [1, 2], 42, null, true]) {
        const result = await oneShot(ctx.browser, payload);
        if (driver.sendsNonObjectOneShot) {
          assert.deepEqual(result, { reply: BAD_JSON }, JSON.stringify(payload));
        } else {
          assert.match(result.thrown ?? JSON.stringify(result), /sendNativeMessage/, JSON.stringify(payload));
        }
      }
    });
  });

  describe(`${driver.name}: a browser whose GUI cannot be started`, {
    skip: reachableGui ? `a quelt-gui the host would start exists: ${reachableGui}` : false,
  }, () => {
    const missingGui = path.join(os.tmpdir(), `quelt-browser-missing-${process.pid}`, 'quelt-gui');
    // This browser finds the host where quelt-register puts it by default,
    // the others where it puts it for their --user-data-dir (Chromium).
    const ctx = useBrowser(driver, {
      label: 'nogui',
      defaultPlace: true,
      env: { QUELT_GUI_BIN: missingGui, QUELT_PEER_WS_PORT: String(WS_PORT), PATH: SEARCH_PATH },
    });
    const messages = [{ type: 'hello' }, { type: 'ping' }, { type: 'ws-token' }];

    for (const message of messages) {
      it(`a one-shot ${message.type} gets "quelt is not running"`, TEST_TIMEOUT, async () => {
        assert.deepEqual(await oneShot(ctx.browser, message), { reply: NOT_RUNNING });
      });
    }

    it('on a port every message gets "quelt is not running", in order', TEST_TIMEOUT, async () => {
      const browser = ctx.browser;
      const portId = await browser.call('openPort', browser.hostName);
      try {
        const seen = await exchange(browser, portId, [...messages, 'not an object', { type: 'again' }]);
        assert.deepEqual(seen.replies, [NOT_RUNNING, NOT_RUNNING, NOT_RUNNING, BAD_JSON, NOT_RUNNING]);
        assert.equal(seen.disconnected, false);
      } finally {
        await browser.call('closePort', portId);
      }
      assert.deepEqual(browser.guiProcesses(), []);
      assert.equal(fs.existsSync(path.join(browser.dirs.profile, 'ipc.json')), false);
    });
  });

  describe(`${driver.name}: a browser with quelt-peer publishing no WebSocket port`, () => {
    const ctx = useBrowser(driver, {
      label: 'nows',
      guiPath: peerPath,
      env: { QUELT_PEER_WS_PORT: undefined, PATH: SEARCH_PATH },
    });

    it('ws-token gets "quelt has no websocket port" while the GUI answers', TEST_TIMEOUT, async () => {
      const browser = ctx.browser;
      assert.deepEqual(await oneShot(browser, { type: 'start' }), { reply: { ok: true, echo: { type: 'start' } } });
      assert.equal(readRecord(browser).ws_port, undefined);
      assert.deepEqual(await oneShot(browser, { type: 'ws-token' }), { reply: NO_WS_PORT });
      assert.deepEqual(await oneShot(browser, { type: 'ping' }), { reply: PING_OK });
    });
  });
}

// The host as a package installs it for every user: `hostPath` (the installed
// program) found through the browser's system-wide manifest for `hostName`
// alone, with no manifest of the user's anywhere. A one-shot message starts
// the GUI, then a port carries several messages, the host's own answers among
// them. The browser starts the installed program itself, so its processes are
// not recorded: one-shot hosts end after their reply, a port's host with the
// browser.
export function installedTests(driver, { hostPath: installedHost, hostName }) {
  for (const [what, file] of [['the installed host', installedHost], ['quelt-peer', peerPath],
    [driver.name, driver.executable]]) {
    try {
      fs.accessSync(file, fs.constants.X_OK);
    } catch {
      throw new Error(`${what} is not an executable at ${file}`);
    }
  }

  describe(`${driver.name}: the host installed for every user`, () => {
    const state = useBrowser(driver, {
      hostPath: installedHost,
      guiPath: peerPath,
      label: 'installed',
      installed: { hostName },
      env: { QUELT_PEER_WS_PORT: String(WS_PORT), PATH: SEARCH_PATH },
    });

    it('only the system-wide manifest names the host', TEST_TIMEOUT, async () => {
      const browser = state.browser;
      const manifest = JSON.parse(fs.readFileSync(driver.systemManifest(hostName), 'utf8'));
      assert.equal(manifest.name, hostName);
      assert.equal(manifest.path, installedHost);
      const userManifests = [
        path.join(browser.dirs.browserProfile, 'NativeMessagingHosts'),
        path.join(browser.dirs.xdgConfig, 'chromium', 'NativeMessagingHosts'),
        path.join(browser.dirs.home, '.config', 'chromium', 'NativeMessagingHosts'),
        path.join(browser.dirs.home, '.mozilla', 'native-messaging-hosts'),
      ].map((dir) => path.join(dir, `${hostName}.json`)).filter((file) => fs.existsSync(file));
      assert.deepEqual(userManifests, []);
    });

    it('a one-shot message starts the GUI through the installed host', TEST_TIMEOUT, async () => {
      const browser = state.browser;
      const message = { type: 'hello', text: 'é ✓ 𝄞', list: [1, null, { deep: true }] };
      assert.deepEqual(await oneShot(browser, message), { reply: { ok: true, echo: message } });
      const guis = browser.guiProcesses();
      assert.equal(guis.length, 1, 'one GUI started');
      assert.deepEqual(guis[0].args, [peerPath, '--minimized', '--config', browser.dirs.profile]);
    });

    it('a port carries several messages, answered in order', TEST_TIMEOUT, async () => {
      const browser = state.browser;
      const token = readRecord(browser).token;
      const portId = await browser.call('openPort', browser.hostName);
      try {
        const messages = [{ type: 'seq', n: 0 }, { type: 'ping' }, { type: 'ws-token' }, 'not an object',
          { type: 'seq', n: 1, token: 'forged' }];
        const seen = await exchange(browser, portId, messages);
        assert.deepEqual(seen, {
          replies: [
            { ok: true, echo: { type: 'seq', n: 0 } },
            PING_OK,
            { ok: true, token, ws_port: WS_PORT },
            BAD_JSON,
            { ok: true, echo: { type: 'seq', n: 1 } },
          ],
          disconnected: false,
          error: null,
          timedOut: false,
        });
      } finally {
        await browser.call('closePort', portId);
      }
    });
  });
}
