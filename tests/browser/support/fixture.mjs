import { after, before } from 'node:test';

import { kDesktop, openBrowser } from './browser.mjs';
import { Program } from './program.mjs';

// Registers hooks on the enclosing suite: before its tests, a fresh program and a browser
// page that shows its keypad (handed to onReady as { program, browser, page }); after them,
// both are closed again, also when a test failed.
export function useKeypad(onReady, viewport = kDesktop) {
  let program;
  let browser;
  before(async () => {
    program = await Program.start();
    browser = await openBrowser(viewport);
    await browser.page.goto(program.url);
    onReady({ program, browser, page: browser.page });
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
  });
}
