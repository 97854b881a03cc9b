// quelt-host end to end through headless Firefox (firefox-esr).
import { firefox } from './firefox.mjs';
import { browserTests } from './scenarios.mjs';

browserTests(firefox);
