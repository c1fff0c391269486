// Watching a verified game in the browser edition: a game recorded by the
// native build is posted to the real score server with its replay the way
// the game posts them, checked there, and watched at /play/?watch=ID in
// headless Chromium: 1x shows every frame played and is heard, 4x and 16x
// show one frame in 4 and one in 16 and are silent, pause holds the
// picture in silence, and the last frame's score line is the native
// playback's. An entry without a replay, an id that is none and bytes that
// are no replay say so on the page.
//
//   node watch.mjs SERVER_BINARY PLAY_DIR WORK_DIR MULTIPLIER ADDEND
// WORK_DIR holds watch.replay, watch.replay.entry and watch.replay.rgb
// (web_fixture replay) and gets the screenshots.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import {
  canvasRgb, check, fail, playSettings, report, runTest, scoreLine, sleep, startServer, waitFor, watchConsole,
} from './page_helpers.mjs';

const [serverBinary, playDir, work, multiplier, addend] = process.argv.slice(2);
const shots = path.join(work, 'screenshots');
const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'cylindrix-watch-'));

// The game's lines of an answer: those after the one holding "bof".
async function gameLines(response) {
  const lines = (await response.text()).split('\n').map((l) => l.replace(/\r$/, ''));
  const marker = lines.findIndex((l) => l.includes('bof'));
  return marker < 0 ? [] : lines.slice(marker + 1);
}

const form = (fields) => ({
  method: 'POST',
  headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
  body: Object.entries(fields).map(([k, v]) => `${k}=${encodeURIComponent(v)}`).join('&'),
});

// Challenge, post and replay, as the game sends them; the post's record id.
async function postWithReplay(base, name, score, replay) {
  const [recordId, value] = await gameLines(await fetch(`${base}/cylindrix/challenge.php`));
  const solution = BigInt.asIntN(32, BigInt(Number(value) >>> 0) * BigInt(multiplier) + BigInt(addend));
  const posted = await gameLines(await fetch(`${base}/cylindrix/updateScores.php`,
    form({ recID: recordId, solution: String(solution), name, level: '0', score: String(score) })));
  check(posted[0] === '0', `the post was answered ${JSON.stringify(posted)}`);
  const sent = await gameLines(await fetch(`${base}/cylindrix/replay.php`,
    form({ recID: recordId, replay: replay.toString('base64url') })));
  check(sent[0] === '0', `the replay was answered ${JSON.stringify(sent)}`);
}

// Every object in a JSON value.
function* objects(value) {
  if (value === null || typeof value !== 'object') return;
  if (!Array.isArray(value)) yield value;
  for (const inner of Object.values(value)) yield* objects(inner);
}

// Frames played per frame shown at `speed`, counted over ten frames shown
// once the page shows frames at that speed; and above 1x, frames played
// faster than a second's worth a second.
async function checkPace(page, speed) {
  const from = (await report(page)).frames;
  const a = await waitFor(`a frame shown at ${speed}x`, async () => {
    const r = await report(page);
    return r.frames > from + 1 && r;
  });
  const b = await waitFor(`ten frames shown at ${speed}x`, async () => {
    const r = await report(page);
    return r.frames >= a.frames + 10 && r;
  });

  check(b.watch === 'playing', `the game still playing at ${speed}x`);
  const played = b.played - a.played;
  const shown = b.frames - a.frames;
  check(played === speed * shown, `at ${speed}x ${played} frames played for ${shown} shown`);
  // Faster than 1x can go (30 frames a second at most): the game's pace is
  // sped up, not only the picture thinned out.
  const perSecond = (1000 * played) / (b.presentedAt.at(-1) - a.presentedAt.at(-1));
  if (speed > 1) check(perSecond > 45, `at ${speed}x ${perSecond.toFixed(1)} frames played a second`);
}

// The game's sound at `speed` (or 'paused') is mixed and not sent on to be
// heard.
async function checkMuted(page, speed) {
  const sound = await waitFor(`sound mixed at ${speed}`, async () => {
    const s = (await report(page)).sound;
    return s.mixed[speed] > 0.01 && s;
  }, 30000).catch(async () => (await report(page)).sound);
  check(sound.mixed[speed] > 0.01 && sound.sent[speed] === 0, `silence at ${speed}: ${JSON.stringify(sound)}`);
}

async function main() {
  fs.mkdirSync(shots, { recursive: true });
  const replay = fs.readFileSync(path.join(work, 'watch.replay'));
  const [name, scoreText] = fs.readFileSync(path.join(work, 'watch.replay.entry'), 'utf8').split('\n');
  const score = Number(scoreText);
  const lastFrame = fs.readFileSync(path.join(work, 'watch.replay.rgb'));
  const expectedLine = scoreLine(lastFrame);
  check(expectedLine.includes('1'), 'the native playback\'s last frame shows a score line');

  const { port } = await startServer(serverBinary, temp, playSettings(playDir, multiplier, addend));
  const base = `http://127.0.0.1:${port}`;
  await postWithReplay(base, name, score, replay);
  const entry = await waitFor('the entry verified', async () => {
    const listed = await (await fetch(`${base}/api/v1/scores`)).json();
    return [...objects(listed)].find((e) => e.verified === true && e.score === score);
  }, 30000);
  const listPage = await (await fetch(`${base}/`)).text();
  check(listPage.includes(`/play/?watch=${entry.id}`), 'the list links the entry to Watch');

  const problems = [];
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  try {
    const page = await (await browser.newContext({ viewport: { width: 1280, height: 1000 } })).newPage();
    watchConsole(page, problems);

    await page.goto(`${base}/play/?watch=${entry.id}`);
    await waitFor('the replay fetched', async () => (await report(page)).watch === 'ready');
    await page.click('#start');
    await waitFor('the playback', async () => (await report(page)).watch === 'playing', 20000);
    check(await page.isVisible('#watch'), 'the watch controls show');
    // Past the splash and into the game.
    await waitFor('the game on screen', async () => (await report(page)).frames >= 60, 30000);
    await page.screenshot({ path: path.join(shots, 'watch.png') });

    // At 1x every frame played is shown, and the game is heard.
    await checkPace(page, 1);
    await waitFor('the game heard at 1x', async () => (await report(page)).sound.sent[1] > 0.01, 30000)
      .catch(async () => fail(`no sound at 1x: ${JSON.stringify((await report(page)).sound)}`));

    // Paused, the picture holds still and nothing is heard; resumed, it goes on.
    await page.click('#watch-pause');
    check((await page.textContent('#watch-pause')) === 'Resume', 'the pause button offers to resume');
    await sleep(300);
    const pausedAt = (await report(page)).frames;
    await sleep(700);
    check((await report(page)).frames === pausedAt, 'no frame is shown while paused');
    await checkMuted(page, 'paused');
    await page.click('#watch-pause');
    await waitFor('frames after resuming', async () => (await report(page)).frames > pausedAt + 5);

    // At 4x four frames are played for each one shown, and the game's sound
    // (the mixer goes on giving it) is not played.
    await page.click('#watch button[data-speed="4"]');
    check(await page.getAttribute('#watch button[data-speed="4"]', 'aria-pressed') === 'true', '4x shows pressed');
    await checkPace(page, 4);
    await checkMuted(page, 4);

    // At 16x the game runs to its end; its last frame stays.
    await page.click('#watch button[data-speed="16"]');
    check(await page.getAttribute('#watch button[data-speed="16"]', 'aria-pressed') === 'true', '16x shows pressed');
    await checkPace(page, 16);
    await checkMuted(page, 16);
    await waitFor('the end of the replay', async () => (await report(page)).watch === 'ended', 120000);
    await sleep(300);
    const shown = scoreLine(await canvasRgb(page));
    check(shown === expectedLine, 'the last frame\'s score line is the native playback\'s');
    check(await page.isVisible('#watch-play'), 'the page offers to play');
    check((await report(page)).ended === null, 'the last frame stays up');
    await page.screenshot({ path: path.join(shots, 'watch-ended.png') });

    // No replay kept, and no entry at all: a message, and an offer to play.
    // A server too busy for the database answers 503, which the page says as
    // such; the page is opened again then.
    for (const [id, text] of [[String(entry.id + 1000), 'No replay is kept'], ['x1', 'no such entry']]) {
      let said = '';
      for (let tries = 0; tries < 3 && !said.includes(text); ++tries) {
        await page.goto(`${base}/play/?watch=${id}`);
        await waitFor(`the refusal of ${id}`, async () => (await report(page)).watch === 'refused');
        said = await page.textContent('#message');
      }
      check(said.includes(text), `?watch=${id} says "${text}": ${said}`);
      check((await page.textContent('#start')) === 'Play the game', `?watch=${id} offers to play`);
    }
    await page.screenshot({ path: path.join(shots, 'watch-missing.png') });

    // Bytes that are no replay (the server serves only checked ones, so the
    // page is handed them here): the program refuses them with the reason.
    await page.route('**/api/v1/replays/*', (route) =>
      route.fulfill({ status: 200, contentType: 'application/octet-stream', body: Buffer.from('CYRP\x01 not a game') }));
    await page.goto(`${base}/play/?watch=${entry.id}`);
    await waitFor('the broken replay fetched', async () => (await report(page)).watch === 'ready');
    await page.click('#start');
    await waitFor('the broken replay refused', async () => (await report(page)).watch === 'refused', 20000);
    check((await page.textContent('#message')).startsWith('This replay cannot be played: '),
      `a broken replay is refused with its reason: ${await page.textContent('#message')}`);
    await page.screenshot({ path: path.join(shots, 'watch-broken.png') });
  } finally {
    // The missing replay's own 404 (or a busy server's 503) is what the page
    // reports on; nothing else may fail.
    const others = problems.filter((p) => !/status of (404|503)/.test(p));
    check(others.length === 0, 'console errors:\n  ' + others.join('\n  '));
    await browser.close();
  }
  if (!process.exitCode) console.log(`watch: every check passed; screenshots in ${shots}`);
}

await runTest(main, temp);
