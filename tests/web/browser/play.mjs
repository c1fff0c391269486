// The browser edition in headless Chromium, served by the real score server
// at /play/: the splash against the native frame, a game by clicks and keys,
// name entry, the colour-blind marks box, the score file kept over a
// reload, a tampered file reset, S synchronising with the server (the
// game's replay sent with its result, checked there, and watched to the
// score line the game ended on), sound, the end of the program, and no
// console error or warning anywhere on the way.
//
//   node play.mjs SERVER_BINARY PLAY_DIR WORK_DIR MULTIPLIER ADDEND
// WORK_DIR holds splash.rgb, zero-scores.hsf and reset-scores.hsf
// (web_fixture) and gets the screenshots.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import {
  canvasRgb, check, fail, findPair, kPalette, pagePoint, playSettings, report, runTest, scoreLine, sleep, startServer,
  waitFor, watchConsole,
} from './page_helpers.mjs';

const [serverBinary, playDir, work, multiplier, addend] = process.argv.slice(2);
const shots = path.join(work, 'screenshots');
const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'cylindrix-play-'));
const kFile = 'cylindrix/cylindrix.hsf';  // the page's storage key of the score file
const kReplays = 'cylindrix/cylindrix.rpl';  // and of the replays of results not yet posted

// --- Reading the page ---

const stored = (page, key = kFile) => page.evaluate((k) => localStorage.getItem(k), key);

// The marks' light tint of each: 3/5 of the way to white.
const kTints = kPalette.map((rgb) => rgb.map((v) => v + Math.floor(((255 - v) * 3) / 5)));

async function clickGame(page, x, y) {
  const p = await pagePoint(page, x, y);
  await page.mouse.click(p.x, p.y);
}

async function openAndStart(page, port, label) {
  await page.goto(`http://127.0.0.1:${port}/play/`);
  await page.click('#start');
  await waitFor(label + ': the title', async () => (await report(page)).frames >= 5);
}

// --- The run ---

async function main() {
  fs.mkdirSync(shots, { recursive: true });
  const { port } = await startServer(serverBinary, temp, playSettings(playDir, multiplier, addend));
  const splash = fs.readFileSync(path.join(work, 'splash.rgb'));
  const zeroScores = fs.readFileSync(path.join(work, 'zero-scores.hsf'));
  const resetScores = fs.readFileSync(path.join(work, 'reset-scores.hsf'));

  const problems = [];
  const logs = [];
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 1000 } });
    const page = await context.newPage();
    watchConsole(page, problems, logs);
    // Chromium reports a response whose body the page read as a stream
    // (the game's requests) as aborted once read; only a request that got no
    // answer at all, or another error, is a failure.
    const answered = new Set();
    page.on('response', (r) => {
      answered.add(r.request());
      if (r.status() >= 400) problems.push(`HTTP ${r.status()} for ${r.url()}`);
    });
    page.on('requestfailed', (r) => {
      const error = r.failure()?.errorText;
      if (!(error === 'net::ERR_ABORTED' && answered.has(r))) problems.push(`request failed: ${r.url()} ${error}`);
    });

    // The splash, pixel for pixel as the native program draws it; then the title.
    await page.goto(`http://127.0.0.1:${port}/play/`);
    await page.screenshot({ path: path.join(shots, 'cover.png') });
    await page.click('#start');
    await waitFor('the splash', async () => (await report(page)).frames >= 1);
    const drawn = await canvasRgb(page);
    check((await report(page)).frames === 1, 'the splash was read while it showed');
    let differing = 0;
    for (let i = 0; i < splash.length; ++i) differing += drawn[i] !== splash[i];
    check(splash.length === 640 * 480 * 3 && differing === 0,
      `splash: ${differing} of ${splash.length} bytes differ from the native frame`);
    await page.screenshot({ path: path.join(shots, 'splash.png') });
    await waitFor('the title', async () => (await report(page)).frames >= 5);
    check(logs.includes("no score file - let's make one!"), 'a first visit has no score file');
    await page.screenshot({ path: path.join(shots, 'title.png') });

    // Sound: the context runs after the click and what it plays is not silence.
    await waitFor('sound', async () => {
      const s = (await report(page)).sound;
      return s.state === 'running' && s.peak > 0.01;
    }, 10000).catch(() => {});  // the check below says what was seen
    const sound = (await report(page)).sound;
    check(sound.state === 'running' && sound.peak > 0.01, `sound ${JSON.stringify(sound)}`);

    // Low scores stored, so the next game ranks; the page reads them after a reload.
    await page.evaluate(([key, b64]) => localStorage.setItem(key, b64), [kFile, zeroScores.toString('base64')]);
    await openAndStart(page, port, 'reload with low scores');

    // A game by clicks: the score line holds still until a pair is cleared.
    await clickGame(page, 320, 200);
    await sleep(700);
    const atStart = scoreLine(await canvasRgb(page));
    const board = await canvasRgb(page);
    const pair = findPair(board);
    check(pair !== null, 'a same-coloured pair on the new board');
    await sleep(400);
    check(scoreLine(await canvasRgb(page)) === atStart, 'the score holds still before a click');
    await page.screenshot({ path: path.join(shots, 'game.png') });
    await clickGame(page, 32 * pair.c + 16, 32 * pair.r + 16);
    await sleep(500);
    const cleared = scoreLine(await canvasRgb(page));
    check(cleared !== atStart, 'clearing a pair changes the score line');

    // Keys the game uses do not act on the page.
    await page.evaluate(() => window.addEventListener('keydown', (e) => (window.lastKeyPrevented = e.defaultPrevented)));
    for (const key of [' ', 'Backspace', 'Tab']) {
      await page.keyboard.press(key);
      check(await page.evaluate(() => window.lastKeyPrevented), `the page keeps ${JSON.stringify(key)} from acting`);
    }

    // P pauses: a still picture until P again.
    await page.keyboard.press('p');
    await sleep(300);
    const paused = await canvasRgb(page);
    await sleep(400);
    check((await canvasRgb(page)).equals(paused), 'nothing moves while paused');
    await page.screenshot({ path: path.join(shots, 'paused.png') });
    await page.keyboard.press('p');
    await sleep(400);
    check(!(await canvasRgb(page)).equals(paused), 'P again resumes');

    // The colour-blind marks box draws the marks at once, and takes them away.
    const marked = async () => {
      const rgb = await canvasRgb(page);
      let n = 0;  // pixels of the rows 10-13 in a mark's light tint of a block colour
      for (let i = 3 * 640 * 320; i < 3 * 640 * 448; i += 3) {
        n += kTints.some(([R, G, B]) => Math.abs(rgb[i] - R) + Math.abs(rgb[i + 1] - G) + Math.abs(rgb[i + 2] - B) < 24);
      }
      return n;
    };
    const unmarked = await marked();
    await page.click('#marks');
    await sleep(400);
    const withMarks = await marked();
    check(withMarks > unmarked + 1000, `marks drawn when ticked (${unmarked} -> ${withMarks} tinted pixels)`);
    await page.screenshot({ path: path.join(shots, 'marks.png') });
    await page.click('#marks');
    await sleep(400);
    check(await marked() < withMarks / 4, 'no marks once unticked');

    // Escape ends the game: the title takes the next click, a new game at 0.
    await page.keyboard.press('Escape');
    await sleep(400);
    await clickGame(page, 320, 200);
    await sleep(700);
    check(scoreLine(await canvasRgb(page)) === atStart, 'after Escape a click starts a new game at 0');

    // A game that ranks: pairs cleared by clicks, then Space held until the
    // board is full.
    for (let n = 0; n < 3; ++n) {
      const again = findPair(await canvasRgb(page));
      check(again !== null || n > 0, 'a pair on the second board');
      if (again) await clickGame(page, 32 * again.c + 16, 32 * again.r + 16);
      await sleep(700);  // the click is read where the pointer is at the next frame; the pair vanishes
    }
    await page.keyboard.down(' ');
    const before = (await report(page)).frames;
    await sleep(16000);
    await page.keyboard.up(' ');
    check((await report(page)).frames - before > 200, 'frames kept coming while Space was held');
    await sleep(2500);  // the game-over pause lasts at least 50 frames
    await page.screenshot({ path: path.join(shots, 'game-over.png') });
    await clickGame(page, 320, 240);
    await sleep(1000);
    await page.screenshot({ path: path.join(shots, 'name-entry.png') });
    await page.keyboard.type('WEB');
    await sleep(500);
    // The score line the game ends on: still while the name is typed.
    const finalLine = scoreLine(await canvasRgb(page));
    await sleep(500);
    check(scoreLine(await canvasRgb(page)) === finalLine, 'the score holds still under the name entry');
    await page.keyboard.press('Enter');
    await waitFor('the file saved with the result', async () => (await stored(page)) !== zeroScores.toString('base64'));
    const saved = await stored(page);
    check(Buffer.from(saved, 'base64').length === 3508, 'the stored file keeps its 3,508 bytes');
    // The game's replay is kept beside it until the result is posted.
    const kept = Buffer.from((await stored(page, kReplays)) ?? '', 'base64');
    check(kept.subarray(0, 6).equals(Buffer.from('CYRK\x01\x01')), `one replay kept: ${kept.subarray(0, 9).toString('hex')}`);
    await sleep(1500);
    await page.screenshot({ path: path.join(shots, 'after-entry.png') });

    // After a reload the file is read back as it was; S posts the result.
    logs.length = 0;
    await openAndStart(page, port, 'reload after the game');
    check(!logs.some((l) => l.includes('no score file') || l.includes(' <> ')), 'the stored file read back as valid');
    check((await stored(page)) === saved, 'reading it changed nothing');
    await page.keyboard.press('s');
    await waitFor('the synchronisation', () => logs.includes('SAVING SCORES TO DISK!!!'), 30000);
    await page.screenshot({ path: path.join(shots, 'after-sync.png') });
    const api = await (await fetch(`http://127.0.0.1:${port}/api/v1/scores`)).json();
    check(api.scores.some((s) => s.name === 'WEB' && s.score > 0), `the result on the list: ${JSON.stringify(api.scores)}`);
    check((await stored(page, kReplays)) === null, 'the replay is let go once its result is posted');

    // The server plays the game's replay back and marks its entry verified;
    // Watch plays it back to the score line the game ended on.
    const entry = await waitFor('the entry verified', async () => {
      const listed = await (await fetch(`http://127.0.0.1:${port}/api/v1/scores`)).json();
      return listed.scores.find((s) => s.name === 'WEB' && s.verified === true);
    });
    const watch = await context.newPage();
    watchConsole(watch, problems);
    await watch.goto(`http://127.0.0.1:${port}/play/?watch=${entry.id}`);
    await waitFor('the replay fetched', async () => (await report(watch)).watch === 'ready');
    await watch.click('#start');
    await waitFor('the playback', async () => (await report(watch)).watch === 'playing');
    await watch.click('#watch button[data-speed="16"]');
    await waitFor('the end of the replay', async () => (await report(watch)).watch === 'ended', 120000);
    check(scoreLine(await canvasRgb(watch)) === finalLine, 'Watch ends on the score line the game ended on');
    await watch.screenshot({ path: path.join(shots, 'watched.png') });
    await watch.close();

    // A tampered file is reported and replaced by the reset tables.
    const tampered = Buffer.from(saved, 'base64');
    tampered[tampered.length - 8] ^= 1;  // the low byte of the stored checksum
    await page.evaluate(([key, b64]) => localStorage.setItem(key, b64), [kFile, tampered.toString('base64')]);
    logs.length = 0;
    await page.reload();
    await page.click('#start');
    await waitFor('the tamper notice', async () => (await report(page)).frames >= 2);
    await page.screenshot({ path: path.join(shots, 'tampered.png') });
    check(logs.some((l) => /^-?\d+ <> -?\d+$/.test(l)), 'the checksum mismatch is printed');
    await waitFor('the reset file', async () => (await stored(page)) === resetScores.toString('base64'), 60000)
      .catch(() => fail('the tampered file was not replaced by the reset tables'));

    // Escape on the title ends the program; the page offers to start again.
    await waitFor('the title after the notice', async () => (await report(page)).frames >= 8);
    await page.keyboard.press('Escape');
    await waitFor('the end', async () => (await report(page)).ended === 0, 60000);
    check(await page.isVisible('#start'), 'a button to start again');
    check((await page.textContent('#message')).includes('ended'), 'the page says the game has ended');
    await page.screenshot({ path: path.join(shots, 'ended.png') });
  } finally {
    check(problems.length === 0, 'console errors and failed requests:\n  ' + problems.join('\n  '));
    await browser.close();
  }
  if (!process.exitCode) console.log(`play: every check passed; screenshots in ${shots}`);
}

await runTest(main, temp);
