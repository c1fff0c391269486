// The leaderboard page in headless Chromium: starts the real server on a
// loopback port, posts a few scores the way the game does, opens "/" and
// checks the table row by row, then checks it fits a phone screen with every
// name whole and takes screenshots of both; then the search (and a refused
// one), the paging links, the entries from before seasons, an unknown
// season, and a list whose entries the operator hid.
//
//   node leaderboard.mjs SERVER_BINARY OUT_DIR MULTIPLIER ADDEND
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
// Beside this file when run (run.sh copies it from tests/web/browser).
import { check, runTest, startServer as startScoreServer, stopServer as stopScoreServer } from './page_helpers.mjs';

const [serverBinary, outDir, multiplier, addend] = process.argv.slice(2);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'cylindrix-browser-'));
let server;

// One raw exchange on its own connection; resolves with everything received.
function exchange(port, bytes) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    const socket = net.connect({ host: '127.0.0.1', port }, () => socket.end(Buffer.from(bytes, 'latin1')));
    socket.setTimeout(60000, () => socket.destroy(new Error('no answer in 60 s')));
    socket.on('data', (c) => chunks.push(c));
    socket.on('end', () => resolve(Buffer.concat(chunks).toString('latin1')));
    socket.on('error', reject);
  });
}

function linesAfterMarker(answer) {
  const lines = answer.replace(/\r/g, '').split('\n');
  return lines.slice(lines.findIndex((l) => l.includes('bof')) + 1).filter((l) => l !== '');
}

async function post(port, name, score) {
  const [recordId, challenge] = linesAfterMarker(
    await exchange(port, 'GET http://localhost/cylindrix/challenge.php HTTP/1.0\r\n\n\r\n'));
  const solution = (Math.imul(Number(challenge), Number(multiplier)) + Number(addend)) | 0;
  const body = `recID=${recordId}&solution=${solution}&name=${name}&level=0&score=${score}`;
  const answer = await exchange(port,
    'POST http://localhost/cylindrix/updateScores.php HTTP/1.0\r\nHost: Varnook\r\n' +
    `Content-Length: ${body.length + 5}\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n` +
    body + '\r\n\n\r\n');
  check(linesAfterMarker(answer)[0] === '0', `post of ${name} answered ${answer}`);
}

const database = { ...process.env, CYLINDRIX_SERVER_DATABASE: path.join(work, 'scores.sqlite') };

async function startServer(seasons) {
  let port;
  ({ server, port } = await startScoreServer(serverBinary, work, { CYLINDRIX_SERVER_SEASONS: seasons }));
  return port;
}

async function stopServer() {
  await stopScoreServer(server);
  server = undefined;
}

// The operator's command, on the same database.
function admin(...args) {
  const run = spawnSync(serverBinary, ['admin', ...args], { env: database, encoding: 'utf8' });
  check(run.status === 0, `admin ${args.join(' ')}: ${run.stderr}`);
  return run.stdout;
}

// Each word of each name sits on one line: a name breaks only at its blanks.
function namesBrokenMidWord() {
  const broken = [];
  for (const td of document.querySelectorAll('td.name')) {
    const text = td.firstChild;
    let start = 0;
    for (const word of td.textContent.split(' ')) {
      const range = document.createRange();
      range.setStart(text, start);
      range.setEnd(text, start + word.length);
      const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
      if (lines.size > 1) broken.push(word);
      start += word.length + 1;
    }
  }
  return broken;
}

async function main() {
  // An entry from before seasons were switched on.
  let port = await startServer('none');
  await post(port, 'OLD TIMER', 300);
  await stopServer();

  port = await startServer('weekly');
  await post(port, 'JOHN................', 12000);
  await post(port, 'ZED', 800);
  await post(port, 'J.R', 5000);
  await post(port, 'ANN LEE', 7000);
  await post(port, 'MAX-9:3;', 7000);  // same score, posted later: ranked after ANN LEE
  await post(port, 'ABCDEFGHIKLMNOPQRSTU', 600);  // a whole name, 20 characters

  const context = await chromium.launchPersistentContext(path.join(work, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = await context.newPage();
    await page.setViewportSize({ width: 1024, height: 768 });
    const response = await page.goto(`http://127.0.0.1:${port}/`);
    check(response.status() === 200, `status ${response.status()}`);
    check(response.headers()['content-type'].startsWith('text/html'), 'served as HTML');
    const cells = await page.$$eval('tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
    const rows = cells.map((c) => c.slice(0, 3));
    const today = new Date().toISOString().slice(0, 10);
    check(cells.every((c) => c[3] === today), `each entry dated ${today}: ${JSON.stringify(cells)}`);
    const expected = [
      ['1', 'JOHN', '12000'],
      ['2', 'ANN LEE', '7000'],
      ['3', 'MAX-9:3;', '7000'],
      ['4', 'J.R', '5000'],
      ['5', 'ZED', '800'],
      ['6', 'ABCDEFGHIKLMNOPQRSTU', '600'],
    ];
    check(JSON.stringify(rows) === JSON.stringify(expected), `rows ${JSON.stringify(rows)}`);
    check(await page.title() === 'Cylindrix high scores', 'page title');
    // Each heading stands where its column's values stand.
    const aligns = await page.evaluate(() => {
      const heads = [...document.querySelectorAll('thead th')];
      const cells = [...document.querySelector('tbody tr').cells];
      return heads.map((th, i) => [th.textContent, getComputedStyle(th).textAlign, getComputedStyle(cells[i]).textAlign]);
    });
    for (const [heading, headAlign, cellAlign] of aligns) {
      check(headAlign === cellAlign, `heading ${heading} aligned ${headAlign}, its column ${cellAlign}`);
    }
    check(aligns.length === 5 && aligns[0][2] === 'right' && aligns[2][2] === 'right', `ranks and scores right-aligned: ${JSON.stringify(aligns)}`);
    check((await page.$$('script')).length === 0, 'the page needs no script');
    fs.mkdirSync(outDir, { recursive: true });
    await page.screenshot({ path: path.join(outDir, 'leaderboard.png'), fullPage: true });

    await page.setViewportSize({ width: 360, height: 740 });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    check(overflow <= 0, `wider than a phone screen by ${overflow} px`);
    const fontSize = await page.$eval('td.name', (td) => parseFloat(getComputedStyle(td).fontSize));
    check(fontSize >= 12, `names readable on a phone (${fontSize} px)`);
    const broken = await page.evaluate(namesBrokenMidWord);
    check(broken.length === 0, `names broken mid-word on a phone: ${JSON.stringify(broken)}`);
    await page.screenshot({ path: path.join(outDir, 'leaderboard-phone.png'), fullPage: true });

    // The name search, a plain form: the names holding "J", in this season.
    await page.setViewportSize({ width: 1024, height: 768 });
    await page.fill('input[name=name]', 'j');
    await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
    check(page.url().includes('name=j'), `search URL ${page.url()}`);
    const found = await page.$$eval('tbody tr', (trs) => trs.map((tr) => tr.cells[1].textContent));
    check(JSON.stringify(found) === JSON.stringify(['JOHN', 'J.R']), `search found ${JSON.stringify(found)}`);
    check(await page.$eval('input[name=name]', (i) => i.value) === 'J', 'the search keeps its text');
    await page.screenshot({ path: path.join(outDir, 'leaderboard-search.png'), fullPage: true });
    // The season links and the all-time view.
    const links = await page.$$eval('nav a, nav strong', (as) => as.map((a) => a.textContent));
    check(links.includes('This season') && links.includes('All time'), `season links ${JSON.stringify(links)}`);
    await Promise.all([page.waitForNavigation(), page.click('nav a:text("All time")')]);
    check(page.url().endsWith('/?season=all'), `all-time URL ${page.url()}`);
    check(await page.$eval('p.what', (p) => p.textContent) === 'All time', 'the all-time view says so');
    check((await page.$$('tbody tr')).length === 7, 'the all-time view lists all seven');

    // The entry from before seasons: its season is named so, not by a date.
    check(links.includes('Before seasons'), `a link to the entries before seasons: ${JSON.stringify(links)}`);
    check(!(await page.content()).includes('1970'), 'no season dated 1970');
    await Promise.all([page.waitForNavigation(), page.click('nav a:text("Before seasons")')]);
    check(page.url().endsWith('/?season=0'), `before-seasons URL ${page.url()}`);
    check(await page.$eval('p.what', (p) => p.textContent) === 'Before seasons', 'the view says what it lists');
    const old = await page.$$eval('tbody tr', (trs) => trs.map((tr) => tr.cells[1].textContent));
    check(JSON.stringify(old) === JSON.stringify(['OLD TIMER']), `before seasons: ${JSON.stringify(old)}`);

    // A season that never began.
    const unknown = await page.goto(`http://127.0.0.1:${port}/?season=12345`);
    check(unknown.status() === 404, `an unknown season answered ${unknown.status()}`);
    check(unknown.headers()['content-type'].startsWith('text/html'), 'the unknown season gets the page');
    check(!(await page.content()).includes('No scores yet'), 'an unknown season is not an empty list');

    // A search no name can match: the page says why and keeps the search.
    for (const typed of ['<script>', 'é']) {
      await page.goto(`http://127.0.0.1:${port}/`);
      await page.fill('input[name=name]', typed);
      const [answer] = await Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
      check(answer.status() === 400 && answer.headers()['content-type'].startsWith('text/html'),
        `search for ${typed}: ${answer.status()} ${answer.headers()['content-type']}`);
      check(await page.$eval('input[name=name]', (i) => i.value) === typed, `the search for ${typed} is kept`);
      const notice = await page.$eval('p.notice', (p) => p.textContent);
      check(notice.startsWith('Names hold only'), `search for ${typed} says ${notice}`);
      check((await page.$$('script')).length === 0, 'the search text is not markup');
    }
    await page.screenshot({ path: path.join(outDir, 'leaderboard-refused-search.png'), fullPage: true });

    // Paging: two at a time, "Next" and "Previous".
    await page.goto(`http://127.0.0.1:${port}/?limit=2`);
    const pagingFirst = await page.$$eval('nav a', (as) => as.map((a) => a.textContent));
    check(pagingFirst.includes('Next') && !pagingFirst.includes('Previous'), `first page links ${JSON.stringify(pagingFirst)}`);
    await Promise.all([page.waitForNavigation(), page.click('nav a:text("Next")')]);
    check(page.url().endsWith('/?offset=2&limit=2'), `next URL ${page.url()}`);
    const second = await page.$$eval('tbody tr', (trs) => trs.map((tr) => tr.cells[0].textContent + tr.cells[1].textContent));
    check(JSON.stringify(second) === JSON.stringify(['3MAX-9:3;', '4J.R']), `second page ${JSON.stringify(second)}`);
    await Promise.all([page.waitForNavigation(), page.click('nav a:text("Previous")')]);
    check(page.url().endsWith('/?limit=2'), `previous URL ${page.url()}`);

    // The API, and revalidation by its tag.
    const api = await context.request.get(`http://127.0.0.1:${port}/api/v1/scores?limit=2`);
    const json = await api.json();
    check(api.status() === 200 && json.scores.length === 2 && json.scores[0].name === 'JOHN' && json.more === true,
      `api ${JSON.stringify(json)}`);
    check(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/.test(json.scores[0].posted), `posted ${json.scores[0].posted}`);
    const etag = api.headers()['etag'];
    check(Boolean(etag) && api.headers()['cache-control'].includes('max-age'), `caching headers ${JSON.stringify(api.headers())}`);
    const again = await context.request.get(`http://127.0.0.1:${port}/api/v1/scores?limit=2`,
      { headers: { 'If-None-Match': etag } });
    check(again.status() === 304, `revalidation answered ${again.status()}`);

    // Every entry of the season hidden by the operator: the page says
    // something true, not that nobody has scored.
    const ids = admin('list', '--limit', '100').split('\n').slice(1).filter((l) => l).map((l) => l.split('\t')[0]);
    check(ids.length === 7, `admin list: ${ids.length} entries`);
    for (const id of ids) admin('hide', id, '--reason', 'test');
    let shownRows = -1;
    for (const end = Date.now() + 60000; shownRows !== 0 && Date.now() < end;) {
      if (shownRows > 0) await new Promise((r) => setTimeout(r, 100));
      await page.goto(`http://127.0.0.1:${port}/`);
      shownRows = (await page.$$('tbody tr')).length;
    }
    check(shownRows === 0, `a season whose entries are all hidden still shows ${shownRows}`);
    check(!(await page.content()).includes('No scores yet'), 'a list of hidden entries says nobody scored');
    check(await page.$eval('p.notice', (p) => p.textContent) === 'No scores to show.', 'it says there is nothing to show');
    console.log(`leaderboard: ${rows.length} rows checked; screenshots in ${outDir}`);
  } finally {
    await context.close();
  }
}

await runTest(main, work);
