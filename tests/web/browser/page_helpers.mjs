// What the browser tests share: failing a check, running a test to its end,
// the real score server started on loopback, waiting for an event, and
// reading the game's canvas (the score line, the blocks of the board). The
// leaderboard page's test (tests/server/browser) uses the checks, the run
// and the server.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A failed check: said on standard error, and the test exits non-zero.
export function fail(message) {
  console.error('FAIL: ' + message);
  process.exitCode = 1;
}
export function check(condition, message) {
  if (!condition) fail(message);
  return condition;
}

const running = new Set();  // the servers started and not yet gone

// Runs a test's main: a throw fails the test; whatever happened, every
// server it started is stopped and its temporary folder removed.
export async function runTest(main, temp) {
  try {
    await main();
  } catch (error) {
    fail(error.stack || String(error));
  } finally {
    await Promise.all([...running].map(stopServer));
    fs.rmSync(temp, { recursive: true, force: true });
  }
}

// The wait ends with the event; the limit only bounds a failure, with room
// for a loaded machine.
export async function waitFor(what, test, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(50);
  }
}

// The score server on 127.0.0.1, on a port of its choosing, its scores in
// TEMP/scores.sqlite, with `settings` (CYLINDRIX_SERVER_* variables) added;
// resolves to { server, port }.
export async function startServer(serverBinary, temp, settings = {}) {
  const portFile = path.join(temp, 'port');
  fs.rmSync(portFile, { force: true });
  const server = spawn(serverBinary, [], {
    stdio: ['ignore', 'ignore', 'inherit'],
    env: {
      ...process.env,
      CYLINDRIX_SERVER_ADDRESS: '127.0.0.1',
      CYLINDRIX_SERVER_PORT: '0',
      CYLINDRIX_SERVER_PORT_FILE: portFile,
      CYLINDRIX_SERVER_DATABASE: path.join(temp, 'scores.sqlite'),
      ...settings,
    },
  });
  running.add(server);
  server.once('exit', () => running.delete(server));
  const port = await waitFor('the server',
    () => fs.existsSync(portFile) && Number(fs.readFileSync(portFile, 'utf8')));
  return { server, port };
}

// Stops a server and waits until it is gone.
export async function stopServer(server) {
  if (server.exitCode !== null || server.signalCode !== null) return;
  const exited = new Promise((resolve) => server.once('exit', resolve));
  server.kill();
  await exited;
}

// The settings of a server that serves the browser edition (PLAY_DIR at
// /play/) and takes the game's posts with this build's solution.
export const playSettings = (playDir, multiplier, addend) => ({
  CYLINDRIX_SERVER_WEB_ROOT: playDir,
  CYLINDRIX_SERVER_SOLUTION_MULTIPLIER: multiplier,
  CYLINDRIX_SERVER_SOLUTION_ADDEND: addend,
});

// Console errors and warnings of a page, and page errors, go to `problems`;
// the rest of the console to `logs`.
export function watchConsole(page, problems, logs = []) {
  page.on('console', (m) => {
    // Warnings count too (a preload left unused, sound that could not
    // start), but for Chromium's advice on this test's own canvas reads.
    const ours = m.type() === 'warning' && m.text().includes('willReadFrequently');
    if (m.type() === 'error' || (m.type() === 'warning' && !ours)) problems.push(`console ${m.type()}: ${m.text()}`);
    else logs.push(m.text());
  });
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
}

// The canvas's pixels as RGB bytes, 640 x 480.
export async function canvasRgb(page) {
  const base64 = await page.evaluate(() => {
    const data = document.getElementById('screen').getContext('2d').getImageData(0, 0, 640, 480).data;
    let text = '';
    for (let i = 0; i < data.length; i += 4) text += String.fromCharCode(data[i], data[i + 1], data[i + 2]);
    return btoa(text);
  });
  return Buffer.from(base64, 'base64');
}

export const report = (page) => page.evaluate(() => ({ ...window.cylindrix, sound: { ...window.cylindrix.sound } }));

// White pixels in the score line's rows, as a string: the text only (the
// stars under the band are dimmed by it). White shows as (255, 254, 255), as
// on the desktop.
export function scoreLine(rgb) {
  let mask = '';
  for (let y = 2; y < 32; ++y) {
    for (let x = 0; x < 640; ++x) {
      const i = 3 * (640 * y + x);
      mask += rgb[i] > 250 && rgb[i + 1] > 250 && rgb[i + 2] > 250 ? '1' : '0';
    }
  }
  return mask;
}

export const kPalette = [[155, 0, 0], [0, 155, 0], [0, 50, 155], [155, 155, 0]];
// The block colour (1-4) at the centre of cell (c, r), or 0.
export function cellColour(rgb, c, r) {
  const i = 3 * (640 * (32 * r + 16) + 32 * c + 16);
  const found = kPalette.findIndex(([R, G, B]) =>
    Math.abs(rgb[i] - R) + Math.abs(rgb[i + 1] - G) + Math.abs(rgb[i + 2] - B) < 40);
  return found + 1;
}
// Two side-by-side blocks of one colour in the bottom rows.
export function findPair(rgb) {
  for (let r = 13; r >= 10; --r) {
    for (let c = 0; c < 19; ++c) {
      const colour = cellColour(rgb, c, r);
      if (colour !== 0 && cellColour(rgb, c + 1, r) === colour) return { c, r };
    }
  }
  return null;
}

// Where game pixel (x, y) is on the page: the middle of it.
export async function pagePoint(page, x, y) {
  const box = await page.locator('#screen').boundingBox();
  return { x: box.x + ((x + 0.5) * box.width) / 640, y: box.y + ((y + 0.5) * box.height) / 480 };
}
