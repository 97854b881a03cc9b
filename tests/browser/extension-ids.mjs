// Prints the test extension's ids as tools/package.sh takes them, so that a
// package built for the tests allows exactly this extension.
import { extensionId } from './chromium.mjs';
import { ADDON_ID } from './firefox.mjs';

console.log(`--origin chrome-extension://${extensionId()}/ --firefox-id ${ADDON_ID}`);
