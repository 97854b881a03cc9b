// The host installed for every user (the Debian package), through headless
// Chromium and its system-wide manifest alone.
import { chromium } from './chromium.mjs';
import { installedTests } from './scenarios.mjs';

installedTests(chromium, {
  hostPath: process.env.QUELT_INSTALLED_HOST || '/usr/lib/quelt/quelt-host',
  hostName: 'com.quelt.host',
});
