// Starts headless Chromium with the test extension and a per-run native
// messaging host manifest, and drives the extension's service worker over the
// DevTools protocol on --remote-debugging-pipe. Every wait is bounded, and
// close() ends the browser and every process whose arguments or environment
// name the run's own temporary directory (such as a GUI the host started).
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const HOST_NAME = 'quelt.host.browser_test';
export const EXTENSION_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), 'extension');
export const CHROMIUM = process.env.QUELT_TEST_CHROMIUM || '/usr/bin/chromium';

const CALL_TIMEOUT_MS = 30_000;
const START_TIMEOUT_MS = 30_000;

// The id Chromium gives an unpacked extension whose manifest holds "key":
// SHA-256 of the DER public key, first 32 hex digits, with 0-f written as a-p.
export function extensionId(extensionDir = EXTENSION_DIR) {
  const manifest = JSON.parse(fs.readFileSync(path.join(extensionDir, 'manifest.json'), 'utf8'));
  const digest = createHash('sha256').update(Buffer.from(manifest.key, 'base64')).digest('hex');
  return [...digest.slice(0, 32)].map((c) => String.fromCharCode(97 + parseInt(c, 16))).join('');
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` until it returns a value other than undefined, or throws
// with `what` once `timeoutMs` has passed.
export async function waitFor(what, probe, timeoutMs = 10_000, intervalMs = 50) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    if (Date.now() >= deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(intervalMs);
  }
}

function readCmdline(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter((a, i, all) =>
      i < all.length - 1 || a !== '');
  } catch {
    return null;
  }
}

// Whether the process's arguments or environment name `dir`: everything
// started from the browser inherits its environment, which names the run's
// directory even where the command line does not.
function namesDir(pid, args, dir) {
  if (args.some((a) => a.includes(dir))) return true;
  try {
    return fs.readFileSync(`/proc/${pid}/environ`, 'utf8').includes(dir);
  } catch {
    return false;
  }
}

// Live processes of a run: those whose arguments or environment name `dir`.
export function processesOfRun(dir) {
  return findProcesses((args, pid) => namesDir(pid, args, dir));
}

function parentPid(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The command name in parentheses may hold spaces; fields follow the last ')'.
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return null;
  }
}

function isZombie(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}

function allPids() {
  return fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number);
}

// Live processes whose argument list satisfies `match`, with their arguments.
export function findProcesses(match) {
  const found = [];
  for (const pid of allPids()) {
    if (pid === process.pid) continue;
    const args = readCmdline(pid);
    if (args && args.length > 0 && !isZombie(pid) && match(args, pid)) found.push({ pid, args });
  }
  return found;
}

function signal(pid, sig) {
  try {
    process.kill(pid, sig);
  } catch {
    // Already gone.
  }
}

async function endProcesses(pids, timeoutMs = 5_000) {
  for (const pid of pids) signal(pid, 'SIGTERM');
  const deadline = Date.now() + timeoutMs;
  while (pids.some((pid) => !isZombie(pid)) && Date.now() < deadline) await sleep(50);
  for (const pid of pids) if (!isZombie(pid)) signal(pid, 'SIGKILL');
}

// Browsers still open, ended at once should the test process exit early.
const openBrowsers = new Set();

function endAllNow() {
  for (const { pid, root } of openBrowsers) {
    signal(-pid, 'SIGKILL');
    for (const stray of processesOfRun(root)) {
      signal(stray.pid, 'SIGKILL');
    }
  }
  openBrowsers.clear();
}
process.on('exit', endAllNow);
for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(sig, () => {
    endAllNow();
    process.exit(128 + os.constants.signals[sig]);
  });
}

// A DevTools protocol client over the pipe pair Chromium reads on fd 3 and
// writes on fd 4: JSON messages, each ended by a NUL byte.
class PipeClient {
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

// One browser with its own temporary directory, profile and host manifest.
// `env` is added to the browser's environment (it reaches the host and, from
// there, a GUI the host starts); a value of undefined removes a variable.
export async function launchBrowser({ hostPath, env = {}, label = 'run' }) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `quelt-browser-${label}-`));
  const dirs = {
    root,
    userData: path.join(root, 'user-data'),
    xdgConfig: path.join(root, 'xdg-config'),
    xdgCache: path.join(root, 'xdg-cache'),
    home: path.join(root, 'home'),
    profile: path.join(root, 'quelt-profile'),
  };
  for (const dir of Object.values(dirs)) fs.mkdirSync(dir, { recursive: true });

  const id = extensionId();
  const origin = `chrome-extension://${id}/`;
  const hostsDir = path.join(dirs.userData, 'NativeMessagingHosts');
  fs.mkdirSync(hostsDir);
  fs.writeFileSync(path.join(hostsDir, `${HOST_NAME}.json`), JSON.stringify({
    name: HOST_NAME,
    description: 'quelt-host under test',
    path: path.resolve(hostPath),
    type: 'stdio',
    allowed_origins: [origin],
  }, null, 2));

  const browserEnv = { ...process.env };
  // Only what the test sets may steer the host: no inherited profile or GUI.
  for (const name of Object.keys(browserEnv)) {
    if (name.startsWith('QUELT_') || name === 'APPDATA') delete browserEnv[name];
  }
  Object.assign(browserEnv, {
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.xdgConfig,
    XDG_CACHE_HOME: dirs.xdgCache,
    QUELT_CONFIG: dirs.profile,
  });
  for (const [name, value] of Object.entries(env)) {
    if (value === undefined) delete browserEnv[name];
    else browserEnv[name] = value;
  }

  const args = [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--host-resolver-rules=MAP * ~NOTFOUND',
    '--proxy-server=127.0.0.1:9',
    '--proxy-bypass-list=<-loopback>',
    `--user-data-dir=${dirs.userData}`,
    `--disable-extensions-except=${EXTENSION_DIR}`,
    `--load-extension=${EXTENSION_DIR}`,
    '--remote-debugging-pipe',
    'about:blank',
  ];
  const logPath = path.join(root, 'browser.log');
  const log = fs.openSync(logPath, 'w');
  // Its own process group, so that close() can end the browser with all its
  // helpers by the one id.
  const child = spawn(CHROMIUM, args, {
    env: browserEnv,
    cwd: dirs.root,
    detached: true,
    stdio: ['ignore', log, log, 'pipe', 'pipe'],
  });
  fs.closeSync(log);
  const registration = { pid: child.pid, root };
  if (child.pid !== undefined) openBrowsers.add(registration);
  const exited = new Promise((resolve) => child.once('exit', (code, sig) => resolve({ code, sig })));
  const spawnError = new Promise((resolve) => child.once('error', resolve));
  const client = new PipeClient(child.stdio[3], child.stdio[4]);

  const browser = {
    dirs,
    origin,
    extensionId: id,
    pid: child.pid,
    hostName: HOST_NAME,
    client,
    sessionId: null,
    logPath,

    log() {
      try {
        return fs.readFileSync(logPath, 'utf8');
      } catch {
        return '';
      }
    },

    // Evaluates `expression` in the service worker, awaiting a promise result.
    async evaluate(expression, timeoutMs = CALL_TIMEOUT_MS) {
      const result = await client.send('Runtime.evaluate', {
        expression,
        awaitPromise: true,
        returnByValue: true,
      }, browser.sessionId, timeoutMs);
      if (result.exceptionDetails) {
        const details = result.exceptionDetails;
        throw new Error(`in the service worker: ${details.exception?.description || details.text}`);
      }
      return result.result.value;
    },

    // Calls queltTest[name](...args) in the service worker.
    call(name, ...args) {
      const list = args.map((a) => (a === undefined ? 'undefined' : JSON.stringify(a))).join(', ');
      return browser.evaluate(`globalThis.queltTest.${name}(${list})`);
    },

    // quelt-host processes the browser started for this extension.
    hostProcesses() {
      const hostReal = fs.realpathSync(hostPath);
      return findProcesses((procArgs, pid) => {
        if (parentPid(pid) !== child.pid || procArgs[1] !== origin) return false;
        try {
          return fs.realpathSync(`/proc/${pid}/exe`) === hostReal;
        } catch {
          return false;
        }
      });
    },

    async close() {
      const hosts = browser.hostProcesses().map(({ pid }) => pid);
      if (child.exitCode === null && child.signalCode === null) {
        signal(-child.pid, 'SIGTERM');
        const ended = await Promise.race([exited, sleep(5_000).then(() => null)]);
        if (!ended) {
          signal(-child.pid, 'SIGKILL');
          await Promise.race([exited, sleep(5_000)]);
        }
      }
      await endProcesses(hosts);
      await endProcesses(processesOfRun(dirs.root).map(({ pid }) => pid));
      openBrowsers.delete(registration);
      // Nothing of this browser may keep the test process alive.
      child.stdio[3]?.destroy();
      child.stdio[4]?.destroy();
      child.unref();
      if (!process.env.QUELT_TEST_KEEP) fs.rmSync(dirs.root, { recursive: true, force: true });
    },
  };

  try {
    const started = await Promise.race([
      spawnError.then((e) => { throw new Error(`cannot start ${CHROMIUM}: ${e.message}`); }),
      exited.then(({ code, sig }) => {
        throw new Error(`the browser exited at start (${code ?? sig})`);
      }),
      (async () => {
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
        browser.sessionId = sessionId;
        // The target can exist before its script has run.
        await waitFor('the service worker script', async () =>
          (await browser.evaluate('typeof globalThis.queltTest === "object"')) || undefined,
        START_TIMEOUT_MS, 50);
        return true;
      })(),
    ]);
    if (!started) throw new Error('the browser did not start');
  } catch (e) {
    const tail = browser.log().split('\n').slice(-30).join('\n');
    await browser.close();
    throw new Error(`${e.message}\n--- browser log (end) ---\n${tail}`);
  }
  return browser;
}
