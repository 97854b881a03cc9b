// What the browser drivers share (chromium.mjs, firefox.mjs): one run's
// temporary directories, the host and GUI wrappers that record pids, the
// browser's environment, and the ending of everything the run started. Every
// wait is bounded.
//
// Processes are known by the ids the run holds, never looked for by name: the
// browser is our child (its own process group); the host manifest names a
// small script that adds its pid to a list before it becomes the host (exec
// keeps the pid), and the GUI is started through such a script too;
// quelt-peer also writes its pid file beside its record. close() ends exactly
// those.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const HOST_NAME = 'quelt.host.browser_test';
export const EXTENSION_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), 'extension');

export const CALL_TIMEOUT_MS = 30_000;
export const START_TIMEOUT_MS = 30_000;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Asks quelt-register's doctor to start the host as `browserWord` would
// (`args` say where its registration is and which ids) and throws unless
// that launch passed: the browser test that follows then shows that a
// launch the doctor passes works in the browser.
export function doctorLaunchPasses(registerPath, browserWord, args, env) {
  const run = spawnSync(registerPath, [
    'doctor', '--browser', browserWord, '--name', HOST_NAME, ...args, '--launch', '--json',
  ], { env, encoding: 'utf8', timeout: 60_000 });
  const doc = JSON.parse(run.stdout);
  const launch = doc.checks.find((c) => c.browser === browserWord
    && c.what.startsWith(`${browserWord} starts its host as it would`));
  if (!launch || launch.result !== 'pass') {
    throw new Error(`the doctor's launch check did not pass: ${JSON.stringify(launch ?? doc)}`);
  }
  return launch;
}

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

// The arguments a wrapper recorded for the process it became (see
// writePidRecordingWrapper); null when it recorded none.
export function recordedArgs(pidList, pid) {
  try {
    return fs.readFileSync(`${pidList}.${pid}.args`, 'utf8').split('\0').slice(0, -1);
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

// A script that records the arguments it was given beside `pidList`, appends
// its pid to it and then becomes `program` with those arguments (the same pid).
function writePidRecordingWrapper(file, program, pidList) {
  const quote = (text) => `'${text.replaceAll("'", "'\\''")}'`;
  fs.writeFileSync(file, [
    '#!/bin/sh',
    `printf '%s\\0' ${quote(path.resolve(program))} "$@" > ${quote(pidList)}.$$.args`,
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

// One browser's run: its temporary directory with the browser's profile, a
// temporary HOME and XDG directories, the GUI's profile (QUELT_CONFIG), the
// pid-recording wrappers and the browser's log. A driver creates it, starts
// its browser as `start(executable, args, env)` and adds what it talks over.
//
// `env` is added to the browser's environment (it reaches the host and, from
// there, a GUI the host starts); a value of undefined removes a variable.
// `guiPath`, when given, is the GUI the host starts (QUELT_GUI_BIN).
export class BrowserRun {
  constructor({ hostPath, guiPath, env = {}, label = 'run', browser, hostName = HOST_NAME }) {
    this.hostPath = hostPath;
    this.guiPath = guiPath;
    this.extraEnv = env;
    const root = fs.mkdtempSync(path.join(os.tmpdir(), `quelt-${browser}-${label}-`));
    this.dirs = {
      root,
      browserProfile: path.join(root, 'browser-profile'),
      xdgConfig: path.join(root, 'xdg-config'),
      xdgCache: path.join(root, 'xdg-cache'),
      home: path.join(root, 'home'),
      profile: path.join(root, 'quelt-profile'),
    };
    for (const dir of Object.values(this.dirs)) fs.mkdirSync(dir, { recursive: true });
    this.pidLists = { hosts: path.join(root, 'host-pids'), guis: path.join(root, 'gui-pids') };
    this.hostWrapper = path.join(root, 'host-wrapper.sh');
    writePidRecordingWrapper(this.hostWrapper, hostPath, this.pidLists.hosts);
    this.guiWrapper = path.join(root, 'gui-wrapper.sh');
    if (guiPath) writePidRecordingWrapper(this.guiWrapper, guiPath, this.pidLists.guis);
    this.peerPidFile = path.join(this.dirs.profile, 'quelt-peer.pid');
    this.logPath = path.join(root, 'browser.log');
    this.hostName = hostName;
    this.child = null;
    this.pid = undefined;
    // Processes of this run that close() could not end; filled by close().
    this.leftovers = [];
    // Called by close() before the browser is ended: the driver's connection.
    this.onClose = () => {};
  }

  // The browser's environment: ours, less anything that could steer the host
  // from outside the test, with the run's own HOME and XDG directories.
  environment(browserSpecific = {}) {
    const env = { ...process.env };
    for (const name of Object.keys(env)) {
      if (name.startsWith('QUELT_') || name === 'APPDATA') delete env[name];
    }
    Object.assign(env, {
      HOME: this.dirs.home,
      XDG_CONFIG_HOME: this.dirs.xdgConfig,
      XDG_CACHE_HOME: this.dirs.xdgCache,
      QUELT_CONFIG: this.dirs.profile,
    }, browserSpecific);
    if (this.guiPath) env.QUELT_GUI_BIN = this.guiWrapper;
    for (const [name, value] of Object.entries(this.extraEnv)) {
      if (value === undefined) delete env[name];
      else env[name] = value;
    }
    return env;
  }

  // Starts the browser in its own process group, so that close() can end it
  // with all its helpers by the one id; output goes to the run's log.
  // `extraStdio` are further pipes after stdin, stdout and stderr.
  start(executable, args, env, extraStdio = []) {
    const log = fs.openSync(this.logPath, 'w');
    const child = spawn(executable, args, {
      env,
      cwd: this.dirs.root,
      detached: true,
      stdio: ['ignore', log, log, ...extraStdio],
    });
    fs.closeSync(log);
    this.child = child;
    this.pid = child.pid;
    this.registration = { pid: child.pid, startedPids: () => this.startedPids() };
    if (child.pid !== undefined) openBrowsers.add(this.registration);
    this.exited = new Promise((resolve) => child.once('exit', (code, sig) => resolve({ code, sig })));
    this.spawnError = new Promise((resolve) => child.once('error', resolve));
    return child;
  }

  log() {
    try {
      return fs.readFileSync(this.logPath, 'utf8');
    } catch {
      return '';
    }
  }

  // Every process of this run that is still running: the hosts and GUIs
  // recorded by the wrappers (while they run the program they were recorded
  // for), and the GUI named by quelt-peer's pid file.
  startedPids() {
    const hosts = readPids(this.pidLists.hosts).filter((pid) => runsProgram(pid, this.hostPath));
    const guis = this.guiPath
      ? [...readPids(this.pidLists.guis), ...readPids(this.peerPidFile)]
        .filter((pid) => runsProgram(pid, this.guiPath))
      : readPids(this.peerPidFile);
    return [...new Set([...hosts, ...guis])].filter(isRunning);
  }

  // quelt-host processes the browser started for this extension that still
  // run, as the host wrapper recorded them.
  hostProcesses() {
    return readPids(this.pidLists.hosts)
      .filter((pid) => isRunning(pid) && runsProgram(pid, this.hostPath))
      .map((pid) => ({ pid, args: recordedArgs(this.pidLists.hosts, pid) }));
  }

  // GUI processes the hosts started that still run, as the GUI wrapper
  // recorded them.
  guiProcesses() {
    return readPids(this.pidLists.guis)
      .filter((pid) => isRunning(pid) && runsProgram(pid, this.guiPath))
      .map((pid) => ({ pid, args: recordedArgs(this.pidLists.guis, pid) }));
  }

  // Waits for `ready` (the driver's own start-up: its connection and the
  // extension's helpers), unless the browser cannot start or exits first.
  // On failure the run is closed and the error carries the log's end.
  async whenStarted(executable, ready) {
    try {
      await Promise.race([
        this.spawnError.then((e) => { throw new Error(`cannot start ${executable}: ${e.message}`); }),
        this.exited.then(({ code, sig }) => {
          throw new Error(`the browser exited at start (${code ?? sig})`);
        }),
        ready,
      ]);
    } catch (e) {
      const tail = this.log().split('\n').slice(-30).join('\n');
      await this.close();
      throw new Error(`${e.message}\n--- browser log (end) ---\n${tail}`);
    }
  }

  async close() {
    const child = this.child;
    this.onClose();
    if (child && child.pid !== undefined && child.exitCode === null && child.signalCode === null) {
      signal(-child.pid, 'SIGTERM');
      const ended = await Promise.race([this.exited, sleep(5_000).then(() => null)]);
      if (!ended) {
        signal(-child.pid, 'SIGKILL');
        await Promise.race([this.exited, sleep(5_000)]);
      }
    }
    // Hosts end with their input once the browser is gone; GUIs are asked
    // to stop.
    const started = this.startedPids();
    await endProcesses(started);
    this.leftovers = started.filter(isRunning).map((pid) => ({
      pid,
      args: recordedArgs(this.pidLists.hosts, pid) ?? recordedArgs(this.pidLists.guis, pid),
    }));
    if (this.registration) openBrowsers.delete(this.registration);
    if (child) {
      // Nothing of this browser may keep the test process alive.
      for (const stream of child.stdio.slice(3)) stream?.destroy();
      child.unref();
    }
    if (!process.env.QUELT_TEST_KEEP) fs.rmSync(this.dirs.root, { recursive: true, force: true });
  }
}
