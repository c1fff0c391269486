// The browser edition on a touch phone, in headless Chromium, served by the
// real score server at /play/: the keys on screen for each screen, taps that
// play a game (edge cells of the board at three phone sizes), Pause, a name
// typed into the page's text field, Sync and the result on the list, the
// picture's size and the buttons beside it in portrait and in landscape, two
// tabs on one score file, play with the network cut, and no console error
// or warning on the way.
//
//   node phone.mjs SERVER_BINARY PLAY_DIR WORK_DIR MULTIPLIER ADDEND
// WORK_DIR holds zero-scores.hsf (web_fixture) and gets the screenshots.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import {
  canvasRgb, cellColour, check, findPair, pagePoint, playSettings, report, runTest, scoreLine, sleep, startServer,
  stopServer, waitFor,
} from './page_helpers.mjs';

const [serverBinary, playDir, work, multiplier, addend] = process.argv.slice(2);
const shots = path.join(work, 'screenshots');
const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'cylindrix-phone-'));
const kFile = 'cylindrix/cylindrix.hsf';  // the page's storage key of the score file
// The keys on screen, as page.js reports them (ShownKeys in web_translate.h).
const Keys = { sync: 1, pause: 2, resume: 4, quit: 8, yes: 16, no: 32, name: 64 };
const kTitle = Keys.sync | Keys.quit;
const kPlay = Keys.pause | Keys.quit;
const kButtons = { Sync: Keys.sync, Pause: Keys.pause, Resume: Keys.resume, Quit: Keys.quit, Yes: Keys.yes, No: Keys.no };

const phone = (width, height) => ({
  viewport: { width, height }, deviceScaleFactor: 2, isMobile: true, hasTouch: true,
});
const stored = (page) => page.evaluate((key) => localStorage.getItem(key), kFile);
const keysShown = async (page) => (await report(page)).keys;
const waitKeys = (page, keys, what, ms = 15000) =>
  waitFor(`${what} (keys ${keys})`, async () => (await keysShown(page)) === keys, ms);

async function tapGame(page, x, y) {
  const p = await pagePoint(page, x, y);
  await page.touchscreen.tap(p.x, p.y);
}

// The buttons the page shows, by their text.
async function visibleButtons(page) {
  return page.evaluate(() => [...document.querySelectorAll('#keys button')]
    .filter((b) => !b.hidden && b.getBoundingClientRect().width > 0).map((b) => b.textContent));
}

// Every button shown is one the game reads on this screen, and the other way round.
async function checkButtons(page, keys, where) {
  const want = Object.entries(kButtons).filter(([, bit]) => keys & bit).map(([name]) => name).sort();
  const shown = (await visibleButtons(page)).sort();
  check(JSON.stringify(shown) === JSON.stringify(want), `${where}: buttons ${shown} where ${want} act`);
}

// The picture fills the free width (portrait) or height (landscape) at 4:3,
// and no control overlaps it.
async function checkLayout(page, where) {
  const { width, height } = page.viewportSize();
  const canvas = await page.locator('#screen').boundingBox();
  const stage = await page.locator('#stage').boundingBox();
  check(Math.abs(canvas.width * 3 - canvas.height * 4) < 4, `${where}: the picture is 4:3 (${canvas.width} x ${canvas.height})`);
  if (height > width) {
    check(Math.abs(canvas.width - width) <= 1, `${where}: the picture fills the width (${canvas.width} of ${width})`);
  } else {
    check(Math.abs(canvas.height - height) <= 1, `${where}: the picture fills the height (${canvas.height} of ${height})`);
  }
  check(canvas.x >= stage.x - 0.5 && canvas.y >= stage.y - 0.5, `${where}: the picture lies in its stage`);
  const controls = await page.evaluate(() => [...document.querySelectorAll('#side button, #side a, #side label, #side input')]
    .map((e) => ({ name: e.textContent || e.id, box: e.getBoundingClientRect().toJSON() }))
    .filter((e) => e.box.width > 0 && e.box.height > 0));
  check(controls.length >= 3, `${where}: the page's controls show`);
  for (const { name, box } of controls) {
    const apart = box.right <= canvas.x + 0.5 || box.left >= canvas.x + canvas.width - 0.5 ||
      box.bottom <= canvas.y + 0.5 || box.top >= canvas.y + canvas.height - 0.5;
    check(apart, `${where}: "${name}" overlaps the picture`);
    check(box.right <= width + 0.5 && box.bottom <= height + 0.5, `${where}: "${name}" is on the screen`);
  }
}

// While the network is cut, Chromium reports the game's own failed request
// to the server (its no-connection path) on the console; that line alone is
// expected then.
const offline = { now: false };

function watchProblems(page, problems, logs) {
  page.on('console', (m) => {
    const ours = m.type() === 'warning' && m.text().includes('willReadFrequently');
    const cut = offline.now && m.type() === 'error' && m.text().endsWith('net::ERR_INTERNET_DISCONNECTED');
    if (cut) logs.push(m.text());
    else if (m.type() === 'error' || (m.type() === 'warning' && !ours)) problems.push(`console ${m.type()}: ${m.text()}`);
    else logs.push(m.text());
  });
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('requestfailed', (r) => logs.push(`request failed: ${new URL(r.url()).pathname} ${r.failure()?.errorText}`));
}

async function openAndStart(page, url, what) {
  await page.goto(url);
  await page.tap('#start');
  await waitKeys(page, kTitle, what + ': the title');
}

// A game that ranks (the stored table holds zeros): a pair tapped, Space
// held until the board is full, the game-over pause tapped away; ends at the
// name entry.
async function playToNameEntry(page) {
  await tapGame(page, 320, 200);
  await waitKeys(page, kPlay, 'play');
  await sleep(700);
  const pair = findPair(await canvasRgb(page));
  check(pair !== null, 'a pair on the board');
  if (pair) await tapGame(page, 32 * pair.c + 16, 32 * pair.r + 16);
  await sleep(300);
  await page.keyboard.down(' ');
  await waitKeys(page, 0, 'the game-over pause', 60000);
  await page.keyboard.up(' ');
  await sleep(2000);  // the pause takes a click after 50 frames
  await waitFor('the name entry', async () => {
    await tapGame(page, 320, 240);
    await sleep(300);
    return (await keysShown(page)) === Keys.name;
  }, 15000);
}

// Types a name as the phone's keyboard does and ends it with Enter.
async function enterName(page, name) {
  await page.keyboard.type(name);
  await page.keyboard.press('Enter');
  await waitKeys(page, kTitle, 'the title after the name entry');
}

// A group that takes in a cell of column `c` in the bottom rows: the cell and
// a neighbour of the same colour; null when there is none.
function edgeGroup(rgb, c) {
  for (let r = 13; r >= 9; --r) {
    const colour = cellColour(rgb, c, r);
    if (colour === 0) continue;
    const inner = c === 0 ? 1 : c - 1;
    if (cellColour(rgb, inner, r) === colour || cellColour(rgb, c, r - 1) === colour ||
        (r < 13 && cellColour(rgb, c, r + 1) === colour)) {
      return r;
    }
  }
  return null;
}

// At each phone size: new games until an edge column holds a group, then one
// tap on that cell's outermost game pixel, which must clear it (the score
// moves). Both edges, left and right.
async function edgeTaps(browser, url, sizes) {
  for (const [width, height] of sizes) {
    const context = await browser.newContext(phone(width, height));
    const page = await context.newPage();
    const problems = [];
    watchProblems(page, problems, []);
    await openAndStart(page, url, `${width}x${height}`);
    for (const c of [0, 19]) {
      let hit = false;
      for (let attempt = 0; attempt < 8 && !hit; ++attempt) {
        await tapGame(page, 320, 200);
        await waitKeys(page, kPlay, 'play');
        await sleep(700);
        const rgb = await canvasRgb(page);
        const r = edgeGroup(rgb, c);
        if (r !== null) {
          const before = scoreLine(rgb);
          await tapGame(page, c === 0 ? 0 : 639, 32 * r + 16);
          await sleep(600);
          hit = true;
          check(scoreLine(await canvasRgb(page)) !== before,
            `${width}x${height}: a tap on the edge cell (${c}, ${r}) at x = ${c === 0 ? 0 : 639} clears its group`);
        }
        await page.tap('#keys button:has-text("Quit")');
        await waitKeys(page, kTitle, 'the title after Quit');
      }
      check(hit, `${width}x${height}: a group at column ${c} within 8 games`);
    }
    check(problems.length === 0, `${width}x${height}: ` + problems.join('; '));
    await context.close();
  }
}

async function main() {
  fs.mkdirSync(shots, { recursive: true });
  const { server, port } = await startServer(serverBinary, temp, playSettings(playDir, multiplier, addend));
  const url = `http://127.0.0.1:${port}/play/`;
  const zeroScores = fs.readFileSync(path.join(work, 'zero-scores.hsf')).toString('base64');

  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  const problems = [];
  const logs = [];
  try {
    // --- Portrait: the cover, the title and its keys ---
    const context = await browser.newContext(phone(360, 640));
    const page = await context.newPage();
    watchProblems(page, problems, logs);
    await page.goto(url);
    check((await page.textContent('#start')) === 'Tap to play', 'the cover asks for a tap');
    await page.screenshot({ path: path.join(shots, 'portrait-cover.png') });
    await page.tap('#start');
    await waitKeys(page, kTitle, 'the title');
    await checkButtons(page, kTitle, 'title');
    await checkLayout(page, 'portrait title');
    check(!(await page.isVisible('#name')), 'no text field outside the name entry');
    await page.screenshot({ path: path.join(shots, 'portrait-title.png') });

    // The page's own controls stay reachable and named.
    const named = await page.evaluate(() => [...document.querySelectorAll('#side button:not([hidden]), #side a, #side input')]
      .every((e) => e.tabIndex >= 0 && (e.textContent.trim() || e.labels?.[0]?.textContent.trim())));
    check(named, 'every control can be focused and has a name');
    const noSelect = await page.evaluate(() => {
      const stage = getComputedStyle(document.getElementById('stage'));
      const screen = getComputedStyle(document.getElementById('screen'));
      return stage.userSelect === 'none' && screen.touchAction === 'none';
    });
    check(noSelect, 'no selection and no browser gestures on the picture');

    // --- A game by taps: a pair cleared, Pause and Resume by the buttons ---
    await page.evaluate(([key, b64]) => localStorage.setItem(key, b64), [kFile, zeroScores]);
    await openAndStart(page, url, 'reload with low scores');
    await tapGame(page, 320, 200);
    await waitKeys(page, kPlay, 'play');
    await checkButtons(page, kPlay, 'play');
    await sleep(700);
    const rgb = await canvasRgb(page);
    const atStart = scoreLine(rgb);
    const pair = findPair(rgb);
    check(pair !== null, 'a same-coloured pair on the board');
    if (pair) await tapGame(page, 32 * pair.c + 16, 32 * pair.r + 16);
    await sleep(600);
    check(scoreLine(await canvasRgb(page)) !== atStart, 'a tap on a pair scores');
    await page.screenshot({ path: path.join(shots, 'portrait-game.png') });

    await page.tap('#keys button:has-text("Pause")');
    await waitKeys(page, Keys.resume, 'the pause');
    await checkButtons(page, Keys.resume, 'pause');
    const paused = await canvasRgb(page);
    await sleep(400);
    check((await canvasRgb(page)).equals(paused), 'nothing moves while paused');
    await page.screenshot({ path: path.join(shots, 'portrait-paused.png') });
    await page.tap('#keys button:has-text("Resume")');
    await waitKeys(page, kPlay, 'play after Resume');
    await page.tap('#keys button:has-text("Quit")');
    await waitKeys(page, kTitle, 'the title after Quit');

    // --- A result that ranks: the text field, the phone's keyboard, Sync ---
    await playToNameEntry(page);
    const field = await page.evaluate(() => ({
      focused: document.activeElement?.id === 'name',
      box: document.getElementById('name').getBoundingClientRect().toJSON(),
    }));
    check(field.focused && field.box.width > 0, 'the name entry opens a focused text field');
    await checkLayout(page, 'portrait name entry');
    await page.keyboard.type('PHX');
    await page.keyboard.press('Backspace');  // the game takes it as the key
    await page.screenshot({ path: path.join(shots, 'portrait-name-entry.png') });
    const before = await stored(page);
    await enterName(page, 'ONE');
    check(!(await page.isVisible('#name')) && (await page.evaluate(() => document.activeElement?.id)) !== 'name',
      'the text field closes with the entry');
    await waitFor('the file saved', async () => (await stored(page)) !== before);
    await page.tap('#keys button:has-text("Sync")');
    await waitFor('the synchronisation', () => logs.includes('SAVING SCORES TO DISK!!!'), 30000);
    const api = await (await fetch(`http://127.0.0.1:${port}/api/v1/scores`)).json();
    check(api.scores.some((s) => s.name === 'PHONE' && s.score > 0),
      `"PH" + Backspace + "ONE" on the list as PHONE: ${JSON.stringify(api.scores.map((s) => s.name))}`);
    await page.screenshot({ path: path.join(shots, 'portrait-after-sync.png') });

    // --- A slow link (400 kbit/s, 400 ms): the cover shows the download's
    // progress, and takes the tap before the game has arrived ---
    const slow = await browser.newContext(phone(360, 640));
    const slowPage = await slow.newPage();
    watchProblems(slowPage, problems, []);
    const cdp = await slow.newCDPSession(slowPage);
    await cdp.send('Network.enable');
    await cdp.send('Network.emulateNetworkConditions',
      { offline: false, latency: 400, downloadThroughput: 50000, uploadThroughput: 50000 });
    await slowPage.goto(url, { waitUntil: 'commit' });
    await slowPage.waitForSelector('#start');
    // The page's own script is small and comes first; the game's download is
    // what the cover must not wait for.
    await slowPage.waitForFunction(() => window.cylindrix, null, { timeout: 60000 });
    await slowPage.tap('#start');
    const taken = await slowPage.evaluate(() => ({
      clicked: window.cylindrix.clickedAt !== null, ready: window.cylindrix.readyAt !== null,
      text: document.getElementById('start').textContent,
    }));
    check(taken.clicked && !taken.ready && taken.text === 'Loading...', `the tap is taken at once: ${JSON.stringify(taken)}`);
    const progress = () => slowPage.evaluate(() => document.getElementById('loading').value);
    const early = await waitFor('some of the download', async () => { const v = await progress(); return v > 0 && v; }, 30000);
    await slowPage.screenshot({ path: path.join(shots, 'portrait-loading.png') });
    const later = await waitFor('more of the download', async () => { const v = await progress(); return v > early && v; }, 30000);
    check(later > early && later <= 1, `the progress moves (${early} -> ${later})`);
    await waitKeys(slowPage, kTitle, 'the title after a slow download', 90000);
    await slow.close();

    // --- Landscape: the picture takes the height, the keys a column beside it ---
    const wide = await browser.newContext(phone(640, 360));
    const landscape = await wide.newPage();
    watchProblems(landscape, problems, []);
    await landscape.goto(url);
    await landscape.screenshot({ path: path.join(shots, 'landscape-cover.png') });
    await landscape.tap('#start');
    await waitKeys(landscape, kTitle, 'landscape title');
    await checkLayout(landscape, 'landscape title');
    await landscape.screenshot({ path: path.join(shots, 'landscape-title.png') });
    await tapGame(landscape, 320, 200);
    await waitKeys(landscape, kPlay, 'landscape play');
    await checkLayout(landscape, 'landscape play');
    await landscape.screenshot({ path: path.join(shots, 'landscape-game.png') });
    await wide.close();

    // --- One tap on the edge cells at three phone sizes ---
    await edgeTaps(browser, url, [[360, 640], [412, 915], [640, 360]]);

    // --- Two tabs on one score file ---
    // The first tab is at its name entry when a second takes over: the first
    // saves what was typed, gives way and offers to play there again; the
    // second reads the file after that save, and its own result joins it.
    await page.evaluate(([key, b64]) => localStorage.setItem(key, b64), [kFile, zeroScores]);
    await openAndStart(page, url, 'the first tab');
    await playToNameEntry(page);
    await page.keyboard.type('TABA');
    const second = await context.newPage();
    watchProblems(second, problems, logs);
    await second.goto(url);
    await waitFor('the second tab sees the first', async () => (await report(second)).lock === 'elsewhere');
    check((await second.textContent('#message')) === 'Cylindrix is open in another tab' &&
      (await second.textContent('#start')) === 'Play here', 'the second tab offers "Play here"');
    await second.screenshot({ path: path.join(shots, 'portrait-other-tab.png') });
    await second.tap('#start');
    await waitKeys(second, kTitle, 'the second tab plays');
    await waitFor('the first tab gives way', async () => (await report(page)).lock === 'elsewhere');
    check((await page.textContent('#start')) === 'Play here', 'the first tab offers to play there again');
    await playToNameEntry(second);
    await enterName(second, 'TABB');
    logs.length = 0;
    await second.tap('#keys button:has-text("Sync")');
    await waitFor('the second tab synchronises', () => logs.includes('SAVING SCORES TO DISK!!!'), 30000);
    const both = (await (await fetch(`http://127.0.0.1:${port}/api/v1/scores`)).json()).scores.map((s) => s.name);
    check(both.includes('TABA') && both.includes('TABB'), `both tabs' results on the list: ${both}`);
    await second.close();

    // --- No network: the worker's files, the local table, S gives its no-connection path ---
    await openAndStart(page, url, 'before going offline');
    await waitFor('the service worker', () => page.evaluate(() => navigator.serviceWorker.controller !== null));
    const kept = await page.evaluate(async () => {
      const urls = [];
      for (const name of await caches.keys()) {
        for (const request of await (await caches.open(name)).keys()) urls.push(new URL(request.url).pathname);
      }
      return urls;
    });
    check(kept.length > 0 && kept.every((p) => p.startsWith('/play/')), `the worker keeps /play/ only: ${kept}`);
    const table = await stored(page);
    await stopServer(server);
    await context.setOffline(true);
    offline.now = true;
    await page.reload();
    await page.tap('#start');
    await waitKeys(page, kTitle, 'the title offline');
    check((await stored(page)) === table, 'the local table is kept offline');
    await page.screenshot({ path: path.join(shots, 'portrait-offline-title.png') });
    await page.tap('#keys button:has-text("Sync")');
    await waitKeys(page, Keys.yes | Keys.no, 'the retry question offline', 30000);
    check(logs.some((l) => l.startsWith('request failed: /cylindrix/') && l.endsWith('ERR_INTERNET_DISCONNECTED')),
      'the game itself asked the network, and no worker answered for it');
    await checkButtons(page, Keys.yes | Keys.no, 'retry question');
    await page.screenshot({ path: path.join(shots, 'portrait-offline-sync.png') });
    await page.tap('#keys button:has-text("No")');
    await waitKeys(page, kTitle, 'the title after giving up');
    await tapGame(page, 320, 200);
    await waitKeys(page, kPlay, 'play offline');
    check((await stored(page)) === table, 'giving up leaves the table as it was');
    await context.close();
  } finally {
    check(problems.length === 0, 'console errors:\n  ' + problems.join('\n  '));
    await browser.close();
  }
  if (!process.exitCode) console.log(`phone: every check passed; screenshots in ${shots}`);
}

await runTest(main, temp);
