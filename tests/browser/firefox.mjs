// Firefox's driver: headless firefox-esr with a fresh profile that keeps it
// offline, driven over WebDriver BiDi (--remote-debugging-port on 127.0.0.1).
// The test extension is installed as a temporary add-on; its background
// script opens the add-on's own page, where the test calls the helpers. The
// host manifest is written by quelt-register into the run's HOME.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import {
  BrowserRun, CALL_TIMEOUT_MS, doctorLaunchPasses, EXTENSION_DIR, HOST_NAME, START_TIMEOUT_MS,
  waitFor,
} from './harness.mjs';
import { connectWebSocket } from './websocket.mjs';

export const FIREFOX = process.env.QUELT_TEST_FIREFOX || '/usr/bin/firefox-esr';

const HERE = path.dirname(fileURLToPath(import.meta.url));
// Prefs that keep Firefox from contacting any network service; they go into
// every profile as user.js.
export const OFFLINE_PREFS = path.join(HERE, 'firefox-user.js');

// The add-on's id, fixed by its manifest, and the internal UUID pinned for
// it, so that its page has a known address.
export const ADDON_ID = JSON.parse(fs.readFileSync(path.join(EXTENSION_DIR, 'manifest.json'), 'utf8'))
  .browser_specific_settings.gecko.id;
const ADDON_UUID = '5e0f7a3c-29d4-4b6e-9c1a-7d8e4f2b6a10';
const PAGE_URL = `moz-extension://${ADDON_UUID}/page.html`;

// A WebDriver BiDi client: commands matched to their answers by id; events
// are not used.
export class BidiClient {
  constructor(socket) {
    this.socket = socket;
    this.nextId = 1;
    this.pending = new Map();
    this.closedError = null;
    socket.on('message', (text) => {
      const message = JSON.parse(text);
      const entry = message.id === undefined ? undefined : this.pending.get(message.id);
      if (!entry) return;
      this.pending.delete(message.id);
      clearTimeout(entry.timer);
      if (message.type === 'success') entry.resolve(message.result);
      else entry.reject(new Error(`${entry.method}: ${message.error}: ${message.message}`));
    });
    socket.on('close', (error) => {
      this.closedError = new Error(`the browser's WebDriver BiDi connection closed${error ? `: ${error.message}` : ''}`);
      for (const entry of this.pending.values()) {
        clearTimeout(entry.timer);
        entry.reject(this.closedError);
      }
      this.pending.clear();
    });
  }

  send(method, params = {}, timeoutMs = CALL_TIMEOUT_MS) {
    if (this.closedError) return Promise.reject(this.closedError);
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${method}: no answer within ${timeoutMs} ms`));
      }, timeoutMs);
      this.pending.set(id, { resolve, reject, timer, method });
      this.socket.send(JSON.stringify({ id, method, params }));
    });
  }

  close() {
    this.socket.close();
  }
}

// Writes the host manifest with quelt-register, as a user would, into the
// run's HOME; returns its path once it holds what Firefox needs.
function registerHost(run, registerPath) {
  const printed = execFileSync(registerPath, [
    'install', '--browser', 'firefox', '--name', HOST_NAME, '--firefox-id', ADDON_ID,
    '--host', run.hostWrapper,
  ], { env: run.environment(), encoding: 'utf8' });
  const manifestPath = path.join(run.dirs.home, '.mozilla', 'native-messaging-hosts', `${HOST_NAME}.json`);
  if (!printed.includes(manifestPath)) {
    throw new Error(`quelt-register printed ${JSON.stringify(printed)}, not naming ${manifestPath}`);
  }
  const manifest = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
  const needed = { name: HOST_NAME, type: 'stdio', path: run.hostWrapper, allowed_extensions: [ADDON_ID] };
  for (const [key, value] of Object.entries(needed)) {
    if (JSON.stringify(manifest[key]) !== JSON.stringify(value)) {
      throw new Error(`quelt-register's manifest has ${key} ${JSON.stringify(manifest[key])}, not ${JSON.stringify(value)}`);
    }
  }
  doctorLaunchPasses(registerPath, 'firefox', ['--firefox-id', ADDON_ID], run.environment());
  return manifestPath;
}

// One Firefox with its own run (see BrowserRun). `registerPath` is
// quelt-register, which writes the host manifest; with `installed`
// ({ hostName }) nothing is written: Firefox finds the host installed for
// every user through the system-wide manifest alone.
export async function launchFirefox({
  hostPath, guiPath, registerPath, env = {}, label = 'run', installed,
}) {
  const run = new BrowserRun({
    hostPath, guiPath, env, label, browser: 'firefox', hostName: installed?.hostName,
  });
  run.addonId = ADDON_ID;
  try {
    run.manifestPath = installed ? firefox.systemManifest(installed.hostName)
      : registerHost(run, registerPath);
  } catch (e) {
    await run.close();
    throw e;
  }
  const profile = run.dirs.browserProfile;
  fs.writeFileSync(path.join(profile, 'user.js'), [
    fs.readFileSync(OFFLINE_PREFS, 'utf8'),
    `user_pref("extensions.webextensions.uuids", ${JSON.stringify(JSON.stringify({ [ADDON_ID]: ADDON_UUID }))});`,
    '',
  ].join('\n'));

  const args = ['-headless', '-profile', profile, '-no-remote', '--remote-debugging-port=0'];
  // Without this variable Firefox ignores the remote-settings server pref and
  // looks up outside hosts.
  run.start(FIREFOX, args, run.environment({ MOZ_REMOTE_SETTINGS_DEVTOOLS: '1' }));
  let bidi = null;
  run.onClose = () => bidi?.close();
  let context = null;

  // Calls queltTest[name](...args) in the add-on's page; the arguments and
  // the result travel as JSON text.
  run.call = async (name, ...args) => {
    const answer = await bidi.send('script.callFunction', {
      functionDeclaration: `async function (name, argsJson) {
        return JSON.stringify(await globalThis.queltTest[name](...JSON.parse(argsJson)));
      }`,
      arguments: [{ type: 'string', value: name }, { type: 'string', value: JSON.stringify(args) }],
      target: { context },
      awaitPromise: true,
      resultOwnership: 'none',
    });
    if (answer.type === 'exception') {
      throw new Error(`in the add-on page: ${answer.exceptionDetails.text}`);
    }
    return answer.result.type === 'string' ? JSON.parse(answer.result.value) : undefined;
  };

  await run.whenStarted(FIREFOX, (async () => {
    // Port 0 lets Firefox choose; it prints the address it listens on.
    const address = await waitFor('WebDriver BiDi to listen', () =>
      /WebDriver BiDi listening on (ws:\/\/127\.0\.0\.1:\d+)/.exec(run.log())?.[1],
    START_TIMEOUT_MS, 100);
    bidi = new BidiClient(await connectWebSocket(`${address}/session`));
    await bidi.send('session.new', { capabilities: {} });
    await bidi.send('webExtension.install', { extensionData: { type: 'path', path: EXTENSION_DIR } });
    context = await waitFor('the add-on page', async () => {
      const { contexts } = await bidi.send('browsingContext.getTree', {});
      return contexts.find((c) => c.url === PAGE_URL)?.context;
    }, START_TIMEOUT_MS, 100);
    await waitFor('the add-on page script', async () =>
      (await run.call('ready').catch(() => undefined)) || undefined,
    START_TIMEOUT_MS, 50);
  })());
  return run;
}

// What the shared scenarios need to know of this browser.
export const firefox = {
  name: 'Firefox',
  // Where Debian's Firefox reads the manifests installed for every user.
  systemManifest: (hostName) => `/usr/lib/mozilla/native-messaging-hosts/${hostName}.json`,
  executable: FIREFOX,
  launch: launchFirefox,
  // Firefox starts a host with two arguments: the path of the manifest it
  // read (the one quelt-register wrote) and the add-on's id.
  hostArguments: (browser) => [browser.manifestPath, ADDON_ID],
  // sendNativeMessage sends any JSON value to the host.
  sendsNonObjectOneShot: true,
};
