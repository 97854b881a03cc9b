// The host installed for every user (the Debian package), through headless
// Firefox and its system-wide manifest alone.
import { firefox } from './firefox.mjs';
import { installedTests } from './scenarios.mjs';

installedTests(firefox, {
  hostPath: process.env.QUELT_INSTALLED_HOST || '/usr/lib/quelt/quelt-host',
  hostName: 'com.quelt.host',
});
