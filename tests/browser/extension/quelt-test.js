// The test's helpers, globalThis.queltTest, in the extension's own context:
// Chromium's service worker (worker.js) and Firefox's add-on page (page.html).
// The test calls them over the browser's remote protocol; every helper
// resolves (never rejects) with what the extension saw, so that a failure
// reaches the test as data, and every wait is bounded. Only the chrome.*
// callback API is used, which both browsers offer.
'use strict';

const ports = new Map();
let nextPortId = 1;

function withTimeout(promise, timeoutMs, onTimeout) {
  let timer;
  const expired = new Promise((resolve) => {
    timer = setTimeout(() => resolve(onTimeout()), timeoutMs);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

globalThis.queltTest = {
  // Lets a test wait until this script has run.
  ready() {
    return true;
  },

  // One message through sendNativeMessage: the browser starts a host for it.
  oneShot(hostName, message, timeoutMs) {
    const call = new Promise((resolve) => {
      try {
        chrome.runtime.sendNativeMessage(hostName, message, (reply) => {
          const error = chrome.runtime.lastError;
          resolve(error ? { error: error.message } : { reply });
        });
      } catch (e) {
        // The API's own argument check refuses some payloads before sending.
        resolve({ thrown: String(e && e.message ? e.message : e) });
      }
    });
    return withTimeout(call, timeoutMs, () => ({ timedOut: true }));
  },

  // A port keeps one host for all the messages posted on it.
  openPort(hostName) {
    const id = nextPortId++;
    const state = { port: null, replies: [], disconnected: false, error: null, waiters: [] };
    const wake = () => {
      for (const waiter of state.waiters.splice(0)) waiter();
    };
    state.port = chrome.runtime.connectNative(hostName);
    state.port.onMessage.addListener((reply) => {
      state.replies.push(reply);
      wake();
    });
    state.port.onDisconnect.addListener(() => {
      const error = chrome.runtime.lastError;
      state.disconnected = true;
      state.error = error ? error.message : null;
      wake();
    });
    ports.set(id, state);
    return id;
  },

  post(id, messages) {
    const state = ports.get(id);
    for (const message of messages) {
      try {
        state.port.postMessage(message);
      } catch (e) {
        return { thrown: String(e && e.message ? e.message : e) };
      }
    }
    return { posted: messages.length };
  },

  // Resolves once `count` replies in all have arrived on the port, it has
  // disconnected, or the time is up; reports everything seen so far.
  awaitReplies(id, count, timeoutMs) {
    const state = ports.get(id);
    const snapshot = (timedOut) => ({
      replies: state.replies.slice(),
      disconnected: state.disconnected,
      error: state.error,
      timedOut,
    });
    const done = new Promise((resolve) => {
      const check = () => {
        if (state.replies.length >= count || state.disconnected) resolve(snapshot(false));
        else state.waiters.push(check);
      };
      check();
    });
    return withTimeout(done, timeoutMs, () => snapshot(true));
  },

  closePort(id) {
    const state = ports.get(id);
    if (state && !state.disconnected) state.port.disconnect();
    ports.delete(id);
    return true;
  },
};
