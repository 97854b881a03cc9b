// Chromium's driver: headless Chromium loads the test extension unpacked, with
// the host manifest in its profile (written by quelt-register for that
// --user-data-dir), and the test drives the extension's
// service worker over the DevTools protocol on --remote-debugging-pipe.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

import {
  BrowserRun, CALL_TIMEOUT_MS, doctorLaunchPasses, EXTENSION_DIR, HOST_NAME, START_TIMEOUT_MS,
  waitFor,
} from './harness.mjs';

export const CHROMIUM = process.env.QUELT_TEST_CHROMIUM || '/usr/bin/chromium';

// The id Chromium gives an unpacked extension whose manifest holds "key":
// SHA-256 of the DER public key, first 32 hex digits, with 0-f written as a-p.
export function extensionId(extensionDir = EXTENSION_DIR) {
  const manifest = JSON.parse(fs.readFileSync(path.join(extensionDir, 'manifest.json'), 'utf8'));
  const digest = createHash('sha256').update(Buffer.from(manifest.key, 'base64')).digest('hex');
  return [...digest.slice(0, 32)].map((c) => String.fromCharCode(97 + parseInt(c, 16))).join('');
}

// A DevTools protocol client over the pipe pair Chromium reads on fd 3 and
// writes on fd 4: JSON messages, each ended by a NUL byte.
export class PipeClient {
  constructor(toBrowser, fromBrowser) {
    this.toBrowser = toBrowser;
    this.nextId = 1;
    this.pending = new Map();
    this.closedError = null;
    let buffered = Buffer.alloc(0);
    fromBrowser.on('data', (chunk) => {
      buffered = Buffer.concat([buffered, chunk]);
      for (let end; (end = buffered.indexOf(0)) >= 0;) {
        const text = buffered.subarray(0, end).toString('utf8');
        buffered = buffered.subarray(end + 1);
        this.dispatch(JSON.parse(text));
      }
    });
    const fail = () => this.failAll(new Error('the browser closed its DevTools pipe'));
    fromBrowser.on('close', fail);
    fromBrowser.on('error', fail);
    toBrowser.on('error', fail);
  }

  dispatch(message) {
    if (message.id === undefined) return;  // events are not used
    const entry = this.pending.get(message.id);
    if (!entry) return;
    this.pending.delete(message.id);
    clearTimeout(entry.timer);
    if (message.error) {
      entry.reject(new Error(`${entry.method}: ${message.error.message}`));
    } else {
      entry.resolve(message.result);
    }
  }

  failAll(error) {
    this.closedError = error;
    for (const entry of this.pending.values()) {
      clearTimeout(entry.timer);
      entry.reject(error);
    }
    this.pending.clear();
  }

  send(method, params = {}, sessionId = undefined, timeoutMs = CALL_TIMEOUT_MS) {
    if (this.closedError) return Promise.reject(this.closedError);
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${method}: no answer within ${timeoutMs} ms`));
      }, timeoutMs);
      this.pending.set(id, { resolve, reject, timer, method });
      const message = { id, method, params };
      if (sessionId) message.sessionId = sessionId;
      this.toBrowser.write(JSON.stringify(message) + '\0');
    });
  }
}

// Registers the host with quelt-register, as a user whose Chromium runs with
// --user-data-dir would: its manifest goes into that profile's
// NativeMessagingHosts, and none into Chromium's default place, so that the
// browser can reach the host only through the option.
// With `defaultPlace`, Chromium's profile is its default one,
// $XDG_CONFIG_HOME/chromium (named on its command line all the same, as
// headless Chromium would otherwise take a temporary one), and the host is
// registered by a plain `install --browser chromium`.
function registerHost(run, registerPath, defaultPlace) {
  const where = defaultPlace ? [] : ['--user-data-dir', run.dirs.browserProfile];
  const printed = execFileSync(registerPath, [
    'install', '--browser', 'chromium', ...where,
    '--name', HOST_NAME, '--origin', run.origin, '--host', run.hostWrapper,
  ], { env: run.environment(), encoding: 'utf8' });
  const manifestPath = path.join(run.dirs.browserProfile, 'NativeMessagingHosts', `${HOST_NAME}.json`);
  if (!printed.includes(manifestPath)) {
    throw new Error(`quelt-register printed ${JSON.stringify(printed)}, not naming ${manifestPath}`);
  }
  for (const config of [run.dirs.xdgConfig, path.join(run.dirs.home, '.config')]) {
    const defaultDir = path.join(config, 'chromium', 'NativeMessagingHosts');
    if (!defaultPlace && fs.existsSync(defaultDir)) {
      throw new Error(`quelt-register wrote to Chromium's default place ${defaultDir} as well`);
    }
  }
  const manifest = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
  const needed = { name: HOST_NAME, type: 'stdio', path: run.hostWrapper, allowed_origins: [run.origin] };
  for (const [key, value] of Object.entries(needed)) {
    if (JSON.stringify(manifest[key]) !== JSON.stringify(value)) {
      throw new Error(`quelt-register's manifest has ${key} ${JSON.stringify(manifest[key])}, not ${JSON.stringify(value)}`);
    }
  }
  doctorLaunchPasses(registerPath, 'chromium', [...where, '--origin', run.origin], run.environment());
  return manifestPath;
}

// One Chromium with its own run (see BrowserRun), registered by
// quelt-register for its own --user-data-dir; with `installed`
// ({ hostName }), none: Chromium finds the host installed for every user
// through the system-wide manifest alone.
export async function launchChromium({
  hostPath, guiPath, registerPath, env = {}, label = 'run', installed, defaultPlace = false,
}) {
  const run = new BrowserRun({
    hostPath, guiPath, env, label, browser: 'chromium', hostName: installed?.hostName,
  });
  const id = extensionId();
  run.extensionId = id;
  run.origin = `chrome-extension://${id}/`;
  if (defaultPlace) {
    run.dirs.browserProfile = path.join(run.dirs.xdgConfig, 'chromium');
    fs.mkdirSync(run.dirs.browserProfile, { recursive: true });
  }
  if (!installed) run.manifestPath = registerHost(run, registerPath, defaultPlace);

  const args = [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    // Never dropped: with them the browser opens no network socket, even
    // where the test cannot run in a network namespace of its own.
    '--host-resolver-rules=MAP * ~NOTFOUND',
    '--proxy-server=127.0.0.1:9',
    '--proxy-bypass-list=<-loopback>',
    `--user-data-dir=${run.dirs.browserProfile}`,
    `--disable-extensions-except=${EXTENSION_DIR}`,
    `--load-extension=${EXTENSION_DIR}`,
    '--remote-debugging-pipe',
    'about:blank',
  ];
  const child = run.start(CHROMIUM, args, run.environment(), ['pipe', 'pipe']);
  const client = new PipeClient(child.stdio[3], child.stdio[4]);
  run.client = client;
  run.sessionId = null;

  // Evaluates `expression` in the service worker, awaiting a promise result.
  run.evaluate = async (expression, timeoutMs = CALL_TIMEOUT_MS) => {
    const result = await client.send('Runtime.evaluate', {
      expression,
      awaitPromise: true,
      returnByValue: true,
    }, run.sessionId, timeoutMs);
    if (result.exceptionDetails) {
      const details = result.exceptionDetails;
      throw new Error(`in the service worker: ${details.exception?.description || details.text}`);
    }
    return result.result.value;
  };

  // Calls queltTest[name](...args) in the service worker.
  run.call = (name, ...args) => {
    const list = args.map((a) => (a === undefined ? 'undefined' : JSON.stringify(a))).join(', ');
    return run.evaluate(`globalThis.queltTest.${name}(${list})`);
  };

  await run.whenStarted(CHROMIUM, (async () => {
    // The extension's service worker appears once the extension has loaded.
    const workerUrl = `chrome-extension://${id}/worker.js`;
    const target = await waitFor('the extension service worker', async () => {
      const { targetInfos } = await client.send('Target.getTargets');
      return targetInfos.find((t) => t.type === 'service_worker' && t.url === workerUrl);
    }, START_TIMEOUT_MS, 100);
    const { sessionId } = await client.send('Target.attachToTarget', {
      targetId: target.targetId,
      flatten: true,
    });
    run.sessionId = sessionId;
    // The target can exist before its script has run.
    await waitFor('the service worker script', async () =>
      (await run.evaluate('typeof globalThis.queltTest === "object"')) || undefined,
    START_TIMEOUT_MS, 50);
  })());
  return run;
}

// What the shared scenarios need to know of this browser.
export const chromium = {
  name: 'Chromium',
  // Where Debian's Chromium reads the manifests installed for every user.
  systemManifest: (hostName) => `/etc/chromium/native-messaging-hosts/${hostName}.json`,
  executable: CHROMIUM,
  launch: launchChromium,
  // Chromium starts a host with the extension's origin as its one argument.
  hostArguments: (browser) => [browser.origin],
  // sendNativeMessage takes only an object: anything else throws.
  sendsNonObjectOneShot: false,
};
