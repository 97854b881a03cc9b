// Chromium's service worker: the test drives the helpers over the DevTools
// protocol.
'use strict';
importScripts('quelt-test.js');
