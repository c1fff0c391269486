// service_worker.js - the browser edition without a network. Installed by
// page.js for /play/ alone, it keeps the files of this build (their names
// are filled in by the build) and answers for them:
//   - the page itself (/play/) from the network first, so that a new build
//     is taken on the visit after it was published, and from the kept copy
//     when there is no network;
//   - the content-named files from the kept copy first: a name never
//     changes its content, so a kept file is always right.
// Everything else goes to the network untouched: the list's data and the
// score server's API (/cylindrix/*, /api/*) are never kept and never
// answered here, so a synchronisation without a network fails as it would
// on the desktop. The scores live in the page's storage, not here.
'use strict';

const kCache = 'cylindrix-play';
const kScope = new URL('./', self.location).pathname;  // /play/
const kPage = new URL('./', self.location).href;
const kFiles = [
  './',
  '@PAGE_SCRIPT@',
  '@STYLE_FILE@',
  '@GAME_SCRIPT@',
  '@WASM_FILE@',
  '@WORKLET_SCRIPT@',
  '@MANIFEST_FILE@',
  '@ICON_SMALL@',
  '@ICON_MEDIUM@',
  '@ICON_LARGE@',
].map((name) => new URL(name, self.location).href);

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(kCache).then((cache) => cache.addAll(kFiles)).then(() => self.skipWaiting()));
});

// The files of earlier builds go; a page that still runs one of them asks
// the network for what it lacks.
self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(kCache);
    for (const request of await cache.keys()) {
      if (!kFiles.includes(request.url)) await cache.delete(request);
    }
    await self.clients.claim();
  })());
});

async function pageFromNetwork(request) {
  const cache = await caches.open(kCache);
  try {
    const response = await fetch(request);
    if (response.ok) await cache.put(kPage, response.clone());
    return response;
  } catch (error) {
    const kept = await cache.match(kPage);
    if (kept) return kept;
    throw error;
  }
}

async function keptFirst(request) {
  const kept = await caches.match(request, {cacheName: kCache});
  return kept || fetch(request);
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin || !url.pathname.startsWith(kScope)) return;
  if (request.mode === 'navigate' || url.pathname === kScope || url.pathname === kScope + 'index.html') {
    event.respondWith(pageFromNetwork(request));
  } else if (kFiles.includes(url.href)) {
    event.respondWith(keptFirst(request));
  }
});
