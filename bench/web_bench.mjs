// web_bench.mjs - the browser edition against the native build and against
// the browser's floor (bench/web/floor.html: a bare page of our own that
// puts a changing 640 x 480 picture on a canvas 30 times a second), in
// headless Chromium, side by side in one run:
//   - the draw benchmark's frame (bench/web/draw_frames.cpp) in wasm and
//     natively: median, p99 and worst frame in play, where the worst one
//     fell, and the start-up frames (the warm-up) apart;
//   - the browser's CPU (every process of it, from /proc) on the game's title
//     screen and on the floor page, in alternating rounds (medians), and
//     frame pacing: p99 of |interval - 33.33 ms|;
//   - navigation to the splash on screen, and the bytes transferred for
//     /play/ (compressed, as the browser counts them);
//   - as a touch phone (360 x 640): navigation to the splash on a first
//     visit, on a second visit (the page's service worker answers) and with
//     the network cut, and the bytes that crossed the network on the second
//     visit, counted by a loopback relay between the browser and the server.
// The game is served by the real score server at /play/.
//
//   node web_bench.mjs SERVER PLAY_DIR NATIVE_DRAW_FRAMES WEB_BENCH_DIR [--seconds N] [--rounds N]
// (bench/web_bench.sh installs playwright-core and passes the paths.)
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? Number(args.splice(at, 2)[1]) : fallback;
};
const seconds = option('--seconds', 10);
const rounds = option('--rounds', 3);
const [serverBinary, playDir, nativeDrawFrames, webBenchDir] = args;
const here = path.dirname(new URL(import.meta.url).pathname);
const temp = fs.mkdtempSync(path.join(os.tmpdir(), 'cylindrix-web-bench-'));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function waitFor(test, ms = 15000) {
  const end = Date.now() + ms;
  while (!(await test())) {
    if (Date.now() > end) throw new Error('timed out');
    await sleep(20);
  }
}

// The score server with the browser edition at /play/.
async function startServer() {
  const portFile = path.join(temp, 'port');
  const server = spawn(serverBinary, [], {
    stdio: ['ignore', 'ignore', 'inherit'],
    env: {
      ...process.env,
      CYLINDRIX_SERVER_ADDRESS: '127.0.0.1',
      CYLINDRIX_SERVER_PORT: '0',
      CYLINDRIX_SERVER_PORT_FILE: portFile,
      CYLINDRIX_SERVER_DATABASE: path.join(temp, 'scores.sqlite'),
      CYLINDRIX_SERVER_WEB_ROOT: playDir,
    },
  });
  await waitFor(() => fs.existsSync(portFile) && fs.readFileSync(portFile, 'utf8').trim() !== '', 5000);
  return { server, port: Number(fs.readFileSync(portFile, 'utf8')) };
}

// The floor page and the wasm draw frames, from a loopback server of our own.
function startFiles() {
  const files = {
    '/floor.html': [path.join(here, 'web/floor.html'), 'text/html'],
    '/floor.css': [path.join(here, 'web/floor.css'), 'text/css'],
    '/floor.js': [path.join(here, 'web/floor.js'), 'text/javascript'],
    '/draw_frames.html': [null, 'text/html'],
    '/draw_frames.js': [path.join(webBenchDir, 'draw_frames.js'), 'text/javascript'],
    '/draw_frames.wasm': [path.join(webBenchDir, 'draw_frames.wasm'), 'application/wasm'],
  };
  const drawPage = '<!DOCTYPE html><title>draw frames</title><link rel="icon" href="data:,"><script src="draw_frames.js"></script>';
  const server = http.createServer((request, response) => {
    const file = files[request.url];
    if (!file) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': file[1] });
    response.end(file[0] === null ? drawPage : fs.readFileSync(file[0]));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// CPU seconds of the browser: every Chromium process below this one (the
// browser, its zygotes, renderers, GPU and audio services), from /proc.
// Each process counts its own time and that of the children it has reaped
// (cutime, cstime), so a renderer or service that ends during a round still
// counts, through its parent, and one that starts counts from its start.
function browserCpuSeconds() {
  const tick = Number(execFileSync('getconf', ['CLK_TCK']).toString());
  const stats = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const text = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const name = text.slice(text.indexOf('(') + 1, text.lastIndexOf(')'));
      const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
      const [utime, stime, cutime, cstime] = fields.slice(11, 15).map(Number);
      stats.set(Number(entry), { name, ppid: Number(fields[1]), ticks: utime + stime + cutime + cstime });
    } catch {
      // the process ended meanwhile: its parent has its time once it reaps it
    }
  }
  let ticks = 0;
  for (const [, s] of stats) {
    if (!s.name.startsWith('chrom')) continue;
    for (let p = s.ppid; p > 1 && stats.has(p); p = stats.get(p).ppid) {
      if (p === process.pid) {
        ticks += s.ticks;
        break;
      }
    }
  }
  return ticks / tick;
}

// A round's CPU share of one core, or null when it cannot be told: a
// process of the browser ended without a parent in the browser to count it
// (the sum went down), or the share is more than the machine's cores.
function cpuShare(cpu0, cpu1, wall) {
  const share = (cpu1 - cpu0) / wall;
  return share >= 0 && share <= os.cpus().length && wall > 0 ? share : null;
}

const percent = (share) => (share === null ? 'missing' : (100 * share).toFixed(1));
const ratioOf = (a, b) => (a === null || b === null || !(b > 0) ? 'missing' : (a / b).toFixed(2));
// The median of the rounds that could be measured; null when none could.
const medianOrMissing = (xs) => {
  const measured = xs.filter((x) => x !== null);
  return measured.length === 0 ? null : median(measured);
};

// p99 of |interval - 1000/30| over the frames shown in the window.
function pacingP99(times) {
  const off = [];
  for (let i = 1; i < times.length; ++i) off.push(Math.abs(times[i] - times[i - 1] - 1000 / 30));
  off.sort((a, b) => a - b);
  return off[Math.min(off.length - 1, Math.floor(off.length * 0.99))];
}

// CPU share (of one core) and pacing while a page shows `seconds` of frames.
async function measure(page, reportName) {
  await page.evaluate((name) => (window[name].presentedAt.length = 0), reportName);
  const cpu0 = browserCpuSeconds();
  const t0 = Date.now();
  await sleep(seconds * 1000);
  const cpu1 = browserCpuSeconds();
  const wall = (Date.now() - t0) / 1000;
  const times = await page.evaluate((name) => window[name].presentedAt.slice(), reportName);
  return { cpu: cpuShare(cpu0, cpu1, wall), pacing: pacingP99(times), frames: times.length };
}

// A loopback relay to the server that counts the bytes it carries (both
// ways) and can refuse every connection, as a cut network would.
function startRelay(targetPort) {
  const relay = { bytes: 0, cut: false, sockets: new Set() };
  relay.server = net.createServer((client) => {
    if (relay.cut) {
      client.destroy();
      return;
    }
    const upstream = net.connect(targetPort, '127.0.0.1');
    for (const socket of [client, upstream]) {
      relay.sockets.add(socket);
      socket.on('data', (data) => (relay.bytes += data.length));
      socket.on('error', () => {});
      socket.on('close', () => relay.sockets.delete(socket));
    }
    client.pipe(upstream);
    upstream.pipe(client);
    client.on('close', () => upstream.destroy());
    upstream.on('close', () => client.destroy());
  });
  relay.cutNow = () => {
    relay.cut = true;
    for (const socket of relay.sockets) socket.destroy();
  };
  return new Promise((resolve) => relay.server.listen(0, '127.0.0.1', () => {
    relay.port = relay.server.address().port;
    resolve(relay);
  }));
}

// Navigation to the splash on screen (ms) for the page now loading in `page`.
async function splashAfterNavigation(page, navigate) {
  await navigate();
  await page.tap('#start');
  await waitFor(() => page.evaluate(() => window.cylindrix !== undefined && window.cylindrix.frames >= 1));
  return page.evaluate(() => window.cylindrix.firstFrameAt);
}

// The browser edition as a touch phone: a first visit, a second one and one
// without a network.
async function phoneVisits(browser, serverPort) {
  const relay = await startRelay(serverPort);
  const context = await browser.newContext({
    viewport: { width: 360, height: 640 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true,
  });
  try {
    const page = await context.newPage();
    const url = `http://127.0.0.1:${relay.port}/play/`;
    const first = await splashAfterNavigation(page, () => page.goto(url, { waitUntil: 'commit' }));
    await waitFor(() => page.evaluate(() => navigator.serviceWorker.controller !== null));
    await waitFor(() => page.evaluate(() => window.cylindrix.frames >= 30));  // the title
    const firstBytes = relay.bytes;  // the worker's own copies included
    relay.bytes = 0;
    const second = await splashAfterNavigation(page, () => page.reload({ waitUntil: 'commit' }));
    await waitFor(() => page.evaluate(() => window.cylindrix.frames >= 30));
    const secondBytes = relay.bytes;
    relay.cutNow();
    await context.setOffline(true);
    const offline = await splashAfterNavigation(page, () => page.reload({ waitUntil: 'commit' }));
    return { first, firstBytes, second, secondBytes, offline };
  } finally {
    await context.close();
    relay.server.close();
  }
}

function loadAverage() {
  return fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
}

async function main() {
  const loadBefore = loadAverage();
  const { server, port } = await startServer();
  const files = await startFiles();
  const filesPort = files.address().port;
  let browser = null;
  try {
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
    const context = await browser.newContext({ viewport: { width: 1280, height: 1000 } });
    const page = await context.newPage();

    // Draw frames: native, then wasm.
    const native = JSON.parse(execFileSync(nativeDrawFrames).toString());
    const lines = [];
    page.on('console', (m) => lines.push(m.text()));
    await page.goto(`http://127.0.0.1:${filesPort}/draw_frames.html`);
    await waitFor(() => lines.some((l) => l.startsWith('{')), 60000);
    const wasm = JSON.parse(lines.find((l) => l.startsWith('{')));

    // Navigation to the splash, and the bytes of /play/.
    let bytes = 0;
    page.on('requestfinished', async (request) => {
      if (!request.url().includes('/play/')) return;
      const sizes = await request.sizes();
      bytes += sizes.responseBodySize + sizes.responseHeadersSize;
    });
    // The click comes as soon as the button can take it, as a player's would.
    await page.goto(`http://127.0.0.1:${port}/play/`, { waitUntil: 'commit' });
    await page.click('#start');
    await waitFor(() => page.evaluate(() => window.cylindrix !== undefined && window.cylindrix.frames >= 1));
    const start = await page.evaluate(() => ({ splash: window.cylindrix.firstFrameAt, click: window.cylindrix.clickedAt }));
    await waitFor(() => page.evaluate(() => window.cylindrix.frames >= 30));  // the title
    await sleep(500);

    await page.close();

    const phone = await phoneVisits(browser, port);

    // CPU and pacing: the title and the floor in turns, one page open at a time.
    const game = [];
    const floor = [];
    for (let r = 0; r < rounds; ++r) {
      const gamePage = await context.newPage();
      await gamePage.goto(`http://127.0.0.1:${port}/play/`);
      await gamePage.click('#start');
      await waitFor(() => gamePage.evaluate(() => window.cylindrix.frames >= 30));  // the title
      await sleep(500);
      game.push(await measure(gamePage, 'cylindrix'));
      await gamePage.close();
      const floorPage = await context.newPage();
      await floorPage.goto(`http://127.0.0.1:${filesPort}/floor.html`);
      await sleep(1000);
      floor.push(await measure(floorPage, 'floor'));
      await floorPage.close();
      console.log(`round ${r + 1}: CPU title ${percent(game[r].cpu)} %, floor ${percent(floor[r].cpu)} %,` +
        ` ratio ${ratioOf(game[r].cpu, floor[r].cpu)}`);
    }
    const gameCpu = medianOrMissing(game.map((m) => m.cpu));
    const floorCpu = medianOrMissing(floor.map((m) => m.cpu));
    const row = (name, a, b, limit) => console.log(`${name.padEnd(44)}${String(a).padStart(12)}${String(b).padStart(12)}   ${limit}`);
    console.log('');
    console.log(`${''.padEnd(44)}${'game'.padStart(12)}${'against'.padStart(12)}`);
    row('draw frame, median (us): wasm | native', wasm.median_us, native.median_us,
      `ratio ${(wasm.median_us / native.median_us).toFixed(2)}`);
    row('draw frame, p99 (us): wasm | native', wasm.p99_us, native.p99_us,
      `ratio ${(wasm.p99_us / native.p99_us).toFixed(2)}`);
    row('draw frame, worst (us): wasm | native', wasm.worst_us, native.worst_us,
      `ratio ${(wasm.worst_us / native.worst_us).toFixed(2)} (limit 2)`);
    row('  worst at play frame: wasm | native', wasm.worst_at, native.worst_at, `of ${wasm.frames}`);
    row('draw frame, start-up median (us)', wasm.startup.median_us, native.startup.median_us,
      `first ${wasm.startup.frames} frames, not in the figures above`);
    row('draw frame, start-up worst (us)', wasm.startup.worst_us, native.startup.worst_us, '');
    row('browser CPU, % of a core: title | floor', percent(gameCpu), percent(floorCpu),
      `ratio ${ratioOf(gameCpu, floorCpu)} (limit 1.5)`);
    row('pacing p99 |interval - 33.33 ms| (ms)', median(game.map((m) => m.pacing)).toFixed(2),
      median(floor.map((m) => m.pacing)).toFixed(2), 'game no worse than floor');
    row('frames shown per round', median(game.map((m) => m.frames)), median(floor.map((m) => m.frames)), '');
    row('navigation to splash (ms) | click to splash', Math.round(start.splash), Math.round(start.splash - start.click),
      'limit 1000');
    row('bytes transferred for /play/ (compressed)', bytes, '', 'limit 1,572,864');
    row('phone: navigation to splash (ms): 1st | 2nd visit', Math.round(phone.first), Math.round(phone.second), '');
    row('phone: navigation to splash, no network (ms)', Math.round(phone.offline), '', 'from the worker');
    row('phone: bytes on the wire: 2nd | 1st visit', phone.secondBytes, phone.firstBytes,
      `ratio ${(phone.secondBytes / phone.firstBytes).toFixed(3)}`);
    console.log(`\nload average before: ${loadBefore}; after: ${loadAverage()}`);
  } finally {
    if (browser) await browser.close();
    // The server goes before its folder does, or it reports its database gone.
    if (server.exitCode === null && server.signalCode === null) {
      const exited = new Promise((resolve) => server.once('exit', resolve));
      server.kill();
      await exited;
    }
    files.close();
    fs.rmSync(temp, { recursive: true, force: true });
  }
}

await main();
