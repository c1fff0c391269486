// The leaderboard page in headless Chromium: starts the real server on a
// loopback port, posts a few scores the way the game does, opens "/" and
// checks the table row by row, then checks it fits a phone screen and takes
// screenshots of both.
//
//   node leaderboard.mjs SERVER_BINARY OUT_DIR MULTIPLIER ADDEND
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const [serverBinary, outDir, multiplier, addend] = process.argv.slice(2);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'cylindrix-browser-'));
let server;

function fail(message) {
  console.error('FAIL: ' + message);
  process.exitCode = 1;
}

function check(condition, message) {
  if (!condition) fail(message);
  return condition;
}

// One raw exchange on its own connection; resolves with everything received.
function exchange(port, bytes) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    const socket = net.connect({ host: '127.0.0.1', port }, () => socket.end(Buffer.from(bytes, 'latin1')));
    socket.setTimeout(5000, () => socket.destroy(new Error('no answer in 5 s')));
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

async function startServer() {
  const portFile = path.join(work, 'port');
  server = spawn(serverBinary, [], {
    stdio: 'inherit',
    env: {
      ...process.env,
      CYLINDRIX_SERVER_ADDRESS: '127.0.0.1',
      CYLINDRIX_SERVER_PORT: '0',
      CYLINDRIX_SERVER_PORT_FILE: portFile,
      CYLINDRIX_SERVER_DATABASE: path.join(work, 'scores.sqlite'),
    },
  });
  for (let i = 0; i < 500; i++) {
    if (fs.existsSync(portFile)) return Number(fs.readFileSync(portFile, 'utf8'));
    await new Promise((r) => setTimeout(r, 10));
  }
  throw new Error('the server did not start');
}

async function main() {
  const port = await startServer();
  await post(port, 'JOHN................', 12000);
  await post(port, 'ZED', 800);
  await post(port, 'J.R', 5000);
  await post(port, 'ANN LEE', 7000);
  await post(port, 'MAX-9:3;', 7000);  // same score, posted later: ranked after ANN LEE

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
    const rows = await page.$$eval('tbody tr', (trs) => trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
    const expected = [
      ['1', 'JOHN', '12000'],
      ['2', 'ANN LEE', '7000'],
      ['3', 'MAX-9:3;', '7000'],
      ['4', 'J.R', '5000'],
      ['5', 'ZED', '800'],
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
    check(aligns.length === 3 && aligns[0][2] === 'right' && aligns[2][2] === 'right', `ranks and scores right-aligned: ${JSON.stringify(aligns)}`);
    check((await page.$$('script')).length === 0, 'the page needs no script');
    fs.mkdirSync(outDir, { recursive: true });
    await page.screenshot({ path: path.join(outDir, 'leaderboard.png'), fullPage: true });

    await page.setViewportSize({ width: 360, height: 740 });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    check(overflow <= 0, `wider than a phone screen by ${overflow} px`);
    const fontSize = await page.$eval('td.name', (td) => parseFloat(getComputedStyle(td).fontSize));
    check(fontSize >= 12, `names readable on a phone (${fontSize} px)`);
    await page.screenshot({ path: path.join(outDir, 'leaderboard-phone.png'), fullPage: true });
    console.log(`leaderboard: ${rows.length} rows checked; screenshots in ${outDir}`);
  } finally {
    await context.close();
  }
}

try {
  await main();
} catch (error) {
  fail(error.stack || String(error));
} finally {
  if (server) server.kill('SIGTERM');
  fs.rmSync(work, { recursive: true, force: true });
}
