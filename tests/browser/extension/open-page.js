// Firefox's background script: WebDriver BiDi may not navigate to an add-on's
// page itself, so the add-on opens its page, where the test finds the helpers.
'use strict';
chrome.tabs.create({ url: chrome.runtime.getURL('page.html') });
