// Starts headless Chromium with the test extension and a per-run native
// messaging host manifest, and drives the extension's service worker over the
// DevTools protocol on --remote-debugging-pipe. Every wait is bounded.
//
// Processes are known by the ids the run holds, never looked for by name: the
// browser is our child (its own process group); the manifest names a small
// script that adds its pid to a list before it becomes the host (exec keeps
// the pid), and the GUI is started through such a script too; quelt-peer also
// writes its pid file beside its record. close() ends exactly those.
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

// The arguments of a process known by its id; null once it is gone.
export function argsOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter((a, i, all) =>
      i < all.length - 1 || a !== '');
  } catch {
    return null;
  }
}

// Whether the process with this id still runs (one that has ended but was
// not yet collected by its parent does not count).
export function isRunning(pid) {
  try {
    process.kill(pid, 0);
  } catch (e) {
    if (e.code !== 'EPERM') return false;
  }
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The command name in parentheses may hold spaces; fields follow the last ')'.
    return !/^[ZX]/.test(stat.slice(stat.lastIndexOf(')') + 2));
  } catch {
    return false;
  }
}

// Whether the process with this id runs `file`: a recorded id is signalled
// only while it still names the program it was recorded for.
function runsProgram(pid, file) {
  try {
    return fs.realpathSync(`/proc/${pid}/exe`) === fs.realpathSync(file);
  } catch {
    return false;
  }
}

// The ids in a file of one id per line; missing file: none.
export function readPids(file) {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch {
    return [];
  }
  return text.split('\n').filter((line) => /^\d+$/.test(line)).map(Number);
}

// A script that appends its pid to `pidList` and then becomes `program`
// with the arguments it was given.
function writePidRecordingWrapper(file, program, pidList) {
  const quote = (text) => `'${text.replaceAll("'", "'\\''")}'`;
  fs.writeFileSync(file, [
    '#!/bin/sh',
    `echo $$ >> ${quote(pidList)}`,
    `exec ${quote(path.resolve(program))} "$@"`,
    '',
  ].join('\n'), { mode: 0o755 });
}

function signal(pid, sig) {
  try {
    process.kill(pid, sig);
  } catch {
    // Already gone.
  }
}

// Asks each process to stop, then ends those still running after `timeoutMs`.
async function endProcesses(pids, timeoutMs = 5_000) {
  for (const pid of pids) signal(pid, 'SIGTERM');
  const deadline = Date.now() + timeoutMs;
  while (pids.some(isRunning) && Date.now() < deadline) await sleep(50);
  for (const pid of pids) if (isRunning(pid)) signal(pid, 'SIGKILL');
}

// Browsers still open, ended at once should the test process exit early.
const openBrowsers = new Set();

function endAllNow() {
  for (const { pid, startedPids } of openBrowsers) {
    signal(-pid, 'SIGKILL');
    for (const stray of startedPids()) signal(stray, 'SIGKILL');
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
// `guiPath`, when given, is the GUI the host starts (QUELT_GUI_BIN).
export async function launchBrowser({ hostPath, guiPath, env = {}, label = 'run' }) {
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

  const pidLists = { hosts: path.join(root, 'host-pids'), guis: path.join(root, 'gui-pids') };
  const hostWrapper = path.join(root, 'host-wrapper.sh');
  writePidRecordingWrapper(hostWrapper, hostPath, pidLists.hosts);
  const guiWrapper = path.join(root, 'gui-wrapper.sh');
  if (guiPath) writePidRecordingWrapper(guiWrapper, guiPath, pidLists.guis);
  const peerPidFile = path.join(dirs.profile, 'quelt-peer.pid');

  const id = extensionId();
  const origin = `chrome-extension://${id}/`;
  const hostsDir = path.join(dirs.userData, 'NativeMessagingHosts');
  fs.mkdirSync(hostsDir);
  fs.writeFileSync(path.join(hostsDir, `${HOST_NAME}.json`), JSON.stringify({
    name: HOST_NAME,
    description: 'quelt-host under test',
    path: hostWrapper,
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
  if (guiPath) browserEnv.QUELT_GUI_BIN = guiWrapper;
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
  // Every process of this run that is still running: the hosts and GUIs
  // recorded by the wrappers (while they run the program they were recorded
  // for), and the GUI named by quelt-peer's pid file.
  const startedPids = () => {
    const hosts = readPids(pidLists.hosts).filter((pid) => runsProgram(pid, hostPath));
    const guis = guiPath
      ? [...readPids(pidLists.guis), ...readPids(peerPidFile)].filter((pid) => runsProgram(pid, guiPath))
      : readPids(peerPidFile);
    return [...new Set([...hosts, ...guis])].filter(isRunning);
  };
  const registration = { pid: child.pid, startedPids };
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

    // quelt-host processes the browser started for this extension that still
    // run, as the host wrapper recorded them.
    hostProcesses() {
      return readPids(pidLists.hosts)
        .filter((pid) => isRunning(pid) && runsProgram(pid, hostPath))
        .map((pid) => ({ pid, args: argsOf(pid) }));
    },

    // GUI processes the hosts started that still run, as the GUI wrapper
    // recorded them.
    guiProcesses() {
      return readPids(pidLists.guis)
        .filter((pid) => isRunning(pid) && runsProgram(pid, guiPath))
        .map((pid) => ({ pid, args: argsOf(pid) }));
    },

    // Processes of this run that close() could not end; filled by close().
    leftovers: [],

    async close() {
      if (child.exitCode === null && child.signalCode === null) {
        signal(-child.pid, 'SIGTERM');
        const ended = await Promise.race([exited, sleep(5_000).then(() => null)]);
        if (!ended) {
          signal(-child.pid, 'SIGKILL');
          await Promise.race([exited, sleep(5_000)]);
        }
      }
      // Hosts end with their input once the browser is gone; GUIs are asked
      // to stop.
      const started = startedPids();
      await endProcesses(started);
      browser.leftovers = started.filter(isRunning).map((pid) => ({ pid, args: argsOf(pid) }));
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
