// quelt-host end to end through headless Chromium.
import { chromium } from './chromium.mjs';
import { browserTests } from './scenarios.mjs';

browserTests(chromium);
