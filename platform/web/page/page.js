// page.js - the page around the game: it loads the program (cylindrix.js and
// its wasm, showing the download's progress on the cover), shows the cover
// until the player's first click, then starts the sound and the program. It
// gives the program's platform what only a page has (Module.page: the
// canvas, storage, fetch, the clips' decoder) and passes the page's events
// to the program's input. On a touch screen it shows the keys the program
// reads as buttons and a text field for the name entry. One tab of a
// browser plays at a time (they share the score file); the others offer to
// take over. A service worker (service_worker.js) keeps the files for play
// without a network. Everything the program does itself is in the wasm;
// this file holds no game logic.
//
// window.cylindrix reports what the page saw (frames shown, the sound's
// state, the end of the program), for the tests and benchmarks.
'use strict';

(() => {
  const kFiles = {
    game: '@GAME_SCRIPT@',
    wasm: '@WASM_FILE@',
    worklet: '@WORKLET_SCRIPT@',
    worker: 'service_worker.js',
  };
  const kWasmBytes = @WASM_BYTES@;  // the wasm's size, for the progress while it loads
  const kStoragePrefix = 'cylindrix/';
  const kSampleRate = 44100;

  const stage = document.getElementById('stage');
  const canvas = document.getElementById('screen');
  const cover = document.getElementById('cover');
  const startButton = document.getElementById('start');
  const message = document.getElementById('message');
  const hint = document.getElementById('hint');
  const fullscreenButton = document.getElementById('fullscreen');
  const marksBox = document.getElementById('marks');
  const loading = document.getElementById('loading');
  const keyButtons = [...document.querySelectorAll('#keys button')];
  const nameEntry = document.getElementById('name-entry');
  const nameField = document.getElementById('name');
  const kMarksKey = 'cylindrix-page/marks';  // the page's own choice, kept beside the score file

  const report = {
    readyAt: null,       // performance.now() when the program was loaded and ready to start
    clickedAt: null,     // performance.now() at the player's first click
    frames: 0,           // frames the program has shown
    played: 0,           // frames the program has played, shown or not (a game watched at 4x shows one in 4)
    firstFrameAt: null,  // performance.now() when the first one was
    presentedAt: [],     // performance.now() of each frame shown, for the benchmark (the last 4,096)
    // The audio context's state; the loudest sample played. Watching a game:
    // the loudest sample the game's mixer gave, and the loudest sent on to be
    // played, by what the watch controls were set to (1, 4, 16, 'paused').
    sound: {state: 'none', peak: 0, mixed: {}, sent: {}},
    ended: null,         // the program's exit status, once it has ended
    keys: 0,             // the keys on screen (ShownKeys bits in web_translate.h)
    loaded: 0,           // bytes of the wasm arrived
    lock: 'none',        // this tab and the score file: 'asking', 'held', 'elsewhere', 'handed', 'none'
    watch: null,         // watching a game: 'loading', 'ready', 'playing', 'ended' or 'refused'
  };
  window.cylindrix = report;

  let runtimeReady = false;
  let clicked = false;
  let running = false;
  let stopped = false;  // another tab has the score file: this one writes nothing and takes no input
  let input = 0;  // the program's Input and WebMixer, once main has started
  let mixer = 0;
  let settings = 0;
  let context2d = null;
  let soundContext = null;
  let soundWanted = true;  // false while the page is hidden

  const touch = matchMedia('(pointer: coarse)').matches || navigator.maxTouchPoints > 0;
  if (touch) {
    document.documentElement.classList.add('touch');
    startButton.textContent = 'Tap to play';
    hint.textContent = 'Sound starts with your tap.';
  }

  // --- Watching a game from the list (?watch=ID): its replay is fetched
  // first, and the program plays it back instead of the game. The scores
  // stay as they are, so no lock on them is needed. ---
  const watchId = new URLSearchParams(location.search).get('watch');
  const watching = watchId !== null;
  const watchBar = document.getElementById('watch');
  const watchPause = document.getElementById('watch-pause');
  const watchSpeeds = [...watchBar.querySelectorAll('button[data-speed]')];
  const watchPlay = document.getElementById('watch-play');
  let watchReplay = null;  // the replay's bytes, once fetched
  let watchControl = 0;    // the program's watch controls, once it plays
  let watchSpeed = 1;
  let watchPaused = false;
  function watchRefused(text) {
    report.watch = 'refused';
    watchBar.hidden = true;
    message.textContent = text;
    hint.textContent = '';
    loading.hidden = true;
    startButton.textContent = 'Play the game';
    startButton.disabled = false;
    cover.classList.remove('gone');
  }
  function applyWatch() {
    watchPause.textContent = watchPaused ? 'Resume' : 'Pause';
    for (const button of watchSpeeds) button.setAttribute('aria-pressed', String(Number(button.dataset.speed) === watchSpeed));
    if (watchControl === 0) return;
    Module._cylindrix_watch_speed(watchControl, watchSpeed);
    Module._cylindrix_watch_pause(watchControl, watchPaused ? 1 : 0);
  }
  if (watching) {
    report.watch = 'loading';
    message.textContent = 'Watch a game from the list.';
    startButton.textContent = touch ? 'Tap to watch' : 'Click to watch';
    if (!/^[0-9]{1,18}$/.test(watchId)) {
      watchRefused('There is no such entry to watch.');
    } else {
      fetch('/api/v1/replays/' + watchId, {cache: 'no-store', credentials: 'omit', redirect: 'error'})
        .then(async (response) => {
          if (response.status === 404) return watchRefused('No replay is kept for this entry.');
          if (!response.ok) return watchRefused(`The replay could not be loaded (the server answered ${response.status}).`);
          watchReplay = new Uint8Array(await response.arrayBuffer());
          report.watch = 'ready';
          start();
        })
        .catch(() => watchRefused('The replay could not be loaded. Reload the page to try again.'));
    }
    watchPause.addEventListener('click', () => {
      watchPaused = !watchPaused;
      applyWatch();
    });
    for (const button of watchSpeeds) {
      button.addEventListener('click', () => {
        watchSpeed = Number(button.dataset.speed);
        applyWatch();
      });
    }
  }

  // --- Layout: the largest 4:3 box in device pixels (the program's arithmetic) ---
  function layout() {
    if (!runtimeReady) return;
    const ratio = window.devicePixelRatio || 1;
    const width = Math.floor(stage.clientWidth * ratio);
    const height = Math.floor(stage.clientHeight * ratio);
    const shownWidth = Module._cylindrix_fit_width(width, height);
    canvas.style.width = shownWidth / ratio + 'px';
    canvas.style.height = (shownWidth * 3) / 4 / ratio + 'px';
  }
  window.addEventListener('resize', layout);
  document.addEventListener('fullscreenchange', layout);
  new ResizeObserver(layout).observe(stage);  // the keys and the name field change its room

  fullscreenButton.addEventListener('click', () => {
    if (document.fullscreenElement) {
      document.exitFullscreen();
    } else {
      // On a touch screen the whole page, so that the keys beside the
      // picture come along; elsewhere the picture alone.
      const shown = touch ? document.documentElement : stage;
      if (shown.requestFullscreen) shown.requestFullscreen().catch(() => {});
    }
    if (!touch) canvas.focus();
  });
  if (!document.fullscreenEnabled) fullscreenButton.disabled = true;

  // The colour-blind marks, as the desktop's --marks; they may change mid-game.
  try {
    marksBox.checked = localStorage.getItem(kMarksKey) === '1';
  } catch (error) {
    // no storage: the box starts unticked
  }
  function applyMarks() {
    if (settings !== 0) Module._cylindrix_set_marks(settings, marksBox.checked ? 1 : 0);
  }
  marksBox.addEventListener('change', () => {
    applyMarks();
    try {
      localStorage.setItem(kMarksKey, marksBox.checked ? '1' : '0');
    } catch (error) {
      // kept for this visit only
    }
    if (!touch) canvas.focus();
  });

  // --- Input ---
  function pointer(event) {
    const box = canvas.getBoundingClientRect();
    Module._cylindrix_pointer(input, event.clientX - box.left, event.clientY - box.top, box.width, box.height);
  }
  const keyBuffer = {at: 0, size: 64};
  // A key by its KeyboardEvent.key, as the program takes it; true when it
  // knows the key or the key types a character.
  function sendKey(name, down, repeat) {
    if (keyBuffer.at === 0) keyBuffer.at = Module._malloc(keyBuffer.size);
    Module.stringToUTF8(name, keyBuffer.at, keyBuffer.size);
    return Module._cylindrix_key(input, keyBuffer.at, down ? 1 : 0, repeat ? 1 : 0) !== 0;
  }
  // A key pressed and let go, as a button on the page gives it.
  function tapKey(name) {
    if (!running || stopped) return;
    sendKey(name, true, false);
    sendKey(name, false, false);
  }
  function key(event, down) {
    // Shortcuts of the browser and the system stay theirs; so do Enter and
    // Space on the page's own controls.
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.target instanceof HTMLButtonElement || event.target instanceof HTMLAnchorElement ||
        event.target instanceof HTMLInputElement) {
      return;
    }
    if (sendKey(event.key, down, event.repeat)) event.preventDefault();
  }
  function attachEvents() {
    const live = (handler) => (event) => {
      if (running && !stopped) handler(event);
    };
    // The mouse, and taps (a tap is a left click where the finger is).
    window.addEventListener('mousemove', live(pointer));
    canvas.addEventListener('mousedown', live((event) => {
      canvas.focus();
      event.preventDefault();
      pointer(event);
      Module._cylindrix_button(input, event.button, 1);
    }));
    window.addEventListener('mouseup', live((event) => {
      pointer(event);
      Module._cylindrix_button(input, event.button, 0);
    }));
    const touching = (handler) => live((event) => {
      if (event.pointerType === 'mouse') return;
      event.preventDefault();  // and so no mouse events after it
      handler(event);
    });
    canvas.addEventListener('pointerdown', touching((event) => {
      canvas.focus({preventScroll: true});  // as a click does: the keys, if any, go to the game
      pointer(event);
      Module._cylindrix_button(input, 0, 1);
    }));
    canvas.addEventListener('pointermove', touching(pointer));
    const lift = touching((event) => {
      pointer(event);
      Module._cylindrix_button(input, 0, 0);
    });
    canvas.addEventListener('pointerup', lift);
    canvas.addEventListener('pointercancel', lift);
    canvas.addEventListener('contextmenu', (event) => event.preventDefault());
    window.addEventListener('keydown', live((event) => key(event, true)));
    window.addEventListener('keyup', live((event) => key(event, false)));
    const focus = live(() => Module._cylindrix_focus_change(input));
    window.addEventListener('blur', focus);
    window.addEventListener('focus', focus);
    document.addEventListener('visibilitychange', live(() => {
      if (document.hidden) Module._cylindrix_focus_loss(input);  // a game in play pauses
      else Module._cylindrix_focus_change(input);
    }));
  }

  // --- Keys on screen (touch screens), and the name entry's text field ---
  for (const button of keyButtons) button.addEventListener('click', () => tapKey(button.dataset.key));
  const kNameEntryShown = 64;
  let typed = '';  // the text field's value as the program has been sent it
  function showKeys(shown) {
    report.keys = shown;
    for (const button of keyButtons) button.hidden = (shown & Number(button.dataset.shown)) === 0;
    const naming = (shown & kNameEntryShown) !== 0;
    if (naming === !nameEntry.hidden) return;
    nameField.value = '';
    typed = '';
    nameEntry.hidden = !naming;
    if (!touch) return;  // a keyboard types into the game as it is
    if (naming) {
      nameField.focus();  // opens the phone's keyboard
    } else {
      nameField.blur();  // closes it
    }
  }
  // What the field gained or lost goes to the program as keys: Backspace for
  // each character gone, then each new one.
  nameField.addEventListener('input', () => {
    const now = nameField.value;
    let same = 0;
    while (same < typed.length && same < now.length && typed[same] === now[same]) ++same;
    for (let i = typed.length; i > same; --i) tapKey('Backspace');
    for (const character of now.slice(same)) tapKey(character);
    typed = now;
  });
  nameEntry.addEventListener('submit', (event) => {
    event.preventDefault();
    tapKey('Enter');
  });

  // --- Storage: bytes as base64 in localStorage ---
  function toBase64(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }
  function fromBase64(text) {
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; ++i) bytes[i] = raw.charCodeAt(i);
    return bytes;
  }

  // --- Sound ---
  // Browsers that want a gesture for each audio context get one: a context
  // that is not running is resumed by the next tap, click or key, and the
  // tap that starts a game is one. A hidden page is silent.
  function startSound() {
    let context;
    try {
      context = new AudioContext({sampleRate: kSampleRate, latencyHint: 'interactive'});
    } catch (error) {
      console.warn('Cylindrix plays without sound: ' + error.message);
      return;
    }
    soundContext = context;
    context.addEventListener('statechange', () => (report.sound.state = context.state));
    report.sound.state = context.state;
    context.audioWorklet.addModule(kFiles.worklet).then(() => {
      const node = new AudioWorkletNode(context, 'cylindrix-mixer', {numberOfInputs: 0, outputChannelCount: [2]});
      node.port.onmessage = (event) => {
        if (event.data.peak !== undefined) {
          report.sound.peak = Math.max(report.sound.peak, event.data.peak);
          return;
        }
        const frames = event.data.need;
        const samples = new Float32Array(frames);
        if (mixer !== 0) {
          const at = Module._cylindrix_mix(mixer, frames) >> 1;
          // A game watched faster than played, or paused, is silent.
          const silent = watching && (watchSpeed !== 1 || watchPaused);
          if (!silent) for (let i = 0; i < frames; ++i) samples[i] = Module.HEAP16[at + i] / 32768;
          if (watching) {
            const state = watchPaused ? 'paused' : watchSpeed;
            let mixed = 0;
            let sent = 0;
            for (let i = 0; i < frames; ++i) {
              mixed = Math.max(mixed, Math.abs(Module.HEAP16[at + i]) / 32768);
              sent = Math.max(sent, Math.abs(samples[i]));
            }
            report.sound.mixed[state] = Math.max(report.sound.mixed[state] ?? 0, mixed);
            report.sound.sent[state] = Math.max(report.sound.sent[state] ?? 0, sent);
          }
        }
        node.port.postMessage(samples, [samples.buffer]);
      };
      node.connect(context.destination);
      return soundWanted ? context.resume() : context.suspend();
    }).catch((error) => console.warn('Cylindrix plays without sound: ' + error.message));
  }
  function wakeSound() {
    if (soundContext !== null && soundWanted && soundContext.state !== 'running' && soundContext.state !== 'closed') {
      soundContext.resume().catch(() => {});  // not allowed yet: the next gesture tries again
    }
  }
  for (const gesture of ['pointerdown', 'keydown', 'touchend']) {
    window.addEventListener(gesture, wakeSound, {capture: true, passive: true});
  }
  document.addEventListener('visibilitychange', () => {
    soundWanted = !document.hidden;
    if (soundContext === null || soundContext.state === 'closed') return;
    if (soundWanted) wakeSound();
    else soundContext.suspend().catch(() => {});
  });

  // --- One tab at a time ---
  // Tabs of one browser share the score file, and the program writes its
  // tables whole: two tabs playing would each overwrite the other's
  // results. The tab that plays holds a Web Lock. Another tab offers to take
  // over: it asks the holder (a BroadcastChannel), which comes to a point
  // where everything is saved, gives the lock back and reloads to offer the
  // same. The taker starts, and so reads the file, only once it has the lock.
  // A holder that does not answer loses the lock after kTakeOverMillis, and
  // from then on writes nothing.
  const kLockName = 'cylindrix-scores';
  const kTakeOverMillis = 10000;
  const kPlayHereKey = 'cylindrix-page/play-here';  // set for the reload of a tab that takes over
  const tabs = 'BroadcastChannel' in window ? new BroadcastChannel('cylindrix-tabs') : null;
  let releaseLock = null;
  let handingOver = false;

  // Resolves to whether the lock was granted (false when it was not
  // available or the request was given up); the lock is then kept until
  // releaseLock() or a steal.
  function requestLock(options) {
    return new Promise((granted) => {
      let held = false;
      navigator.locks.request(kLockName, options, (lock) => {
        if (lock === null) {
          granted(false);
          return undefined;
        }
        held = true;
        report.lock = 'held';
        granted(true);
        return new Promise((release) => (releaseLock = release));
      }).catch(() => {
        if (held) lockLost();  // stolen by a tab that could not wait
        else granted(false);
      });
    });
  }
  function lockLost() {
    releaseLock = null;
    handingOver = false;
    stopped = true;  // no write from here on: the other tab has the file
    showElsewhere();
  }
  function showElsewhere() {
    report.lock = 'elsewhere';
    message.textContent = 'Cylindrix is open in another tab';
    startButton.textContent = 'Play here';
    startButton.disabled = false;
    hint.textContent = '';
    cover.classList.remove('gone');
  }
  // A reload's own earlier page may hold the lock for a moment longer, until
  // it is gone: the lock is asked for a few times before another tab is
  // said to have it.
  async function takeLock() {
    if (!('locks' in navigator)) {
      report.lock = 'none';
      return true;
    }
    report.lock = 'asking';
    for (let tries = 1; ; ++tries) {
      if (await requestLock({ifAvailable: true})) return true;
      if (tries === 4) return false;
      await new Promise((wait) => setTimeout(wait, 250));
    }
  }
  async function takeOver() {
    startButton.disabled = true;
    message.textContent = 'Waiting for the other tab to save...';
    if (tabs !== null) tabs.postMessage('take');
    const patience = new AbortController();
    const waited = setTimeout(() => patience.abort(), kTakeOverMillis);
    const handed = await requestLock({signal: patience.signal});
    clearTimeout(waited);
    if (!handed) await requestLock({steal: true});
  }
  if (tabs !== null) {
    tabs.onmessage = (event) => {
      if (event.data === 'take' && releaseLock !== null) handOver();
    };
  }
  // Stops taking the player's input and brings the program to a screen where
  // nothing is left to save: a result waiting for its name gets the name
  // typed so far, the game-over pause is clicked away, an unanswered retry
  // is declined. The title, a game in play (not yet a result) and the pause
  // are such screens. Without a program it is at once.
  function handOver() {
    handingOver = true;
    stopped = true;
    if (!running) finishHandOver();
  }
  function handOverStep() {
    const shown = report.keys;
    const settled = (shown & (1 | 2 | 4)) !== 0;  // Sync, Pause or Resume
    if (settled) {
      finishHandOver();
      return;
    }
    if (shown & kNameEntryShown) {
      sendKey('Enter', true, false);
      sendKey('Enter', false, false);
    } else if (shown & 32) {
      sendKey('n', true, false);
      sendKey('n', false, false);
    } else {
      Module._cylindrix_button(input, 0, 1);
      Module._cylindrix_button(input, 0, 0);
    }
  }
  function finishHandOver() {
    handingOver = false;
    if (releaseLock !== null) releaseLock();
    releaseLock = null;
    report.lock = 'handed';
    location.reload();  // and offer to play here again
  }

  // --- Loading: the wasm, counted as it arrives ---
  let wasmArrived = null;  // a promise of the Response for the compiler
  function loadWasm() {
    wasmArrived = fetch(kFiles.wasm, {credentials: 'same-origin'}).then((response) => {
      if (!response.ok || response.body === null) return response;
      const reader = response.body.getReader();
      const counted = new ReadableStream({
        async pull(controller) {
          const {done, value} = await reader.read();
          if (done) {
            controller.close();
            return;
          }
          report.loaded += value.length;
          loading.value = Math.min(1, report.loaded / kWasmBytes);
          controller.enqueue(value);
        },
      });
      return new Response(counted, {headers: {'Content-Type': 'application/wasm'}});
    });
  }

  // --- The program ---
  function start() {
    if (running || !runtimeReady || !clicked || report.lock === 'asking' || report.lock === 'elsewhere') return;
    if (watching && report.watch !== 'ready') return;
    running = true;
    cover.classList.add('gone');
    if (!touch) canvas.focus();
    Module.callMain([]);
  }

  startButton.addEventListener('click', async () => {
    if (watching && (report.ended !== null || report.watch === 'refused')) {
      location.href = location.pathname;  // the game itself
      return;
    }
    if (report.ended !== null) {
      location.reload();
      return;
    }
    if (stopped) {  // the program here is old: a fresh page takes over
      sessionStorage.setItem(kPlayHereKey, '1');
      location.reload();
      return;
    }
    if (report.lock === 'elsewhere') {
      await takeOver();
      clicked = true;
      report.clickedAt = performance.now();
      start();
      return;
    }
    if (clicked) return;
    clicked = true;
    report.clickedAt = performance.now();
    startButton.disabled = true;
    startButton.textContent = runtimeReady ? 'Starting...' : 'Loading...';
    start();
  });

  window.Module = {
    locateFile: (name) => (name.endsWith('.wasm') ? kFiles.wasm : name),
    instantiateWasm(imports, receive) {
      wasmArrived
        .then((response) => WebAssembly.instantiateStreaming(response, imports))
        .then((result) => receive(result.instance, result.module))
        .catch((error) => {
          console.error('Cylindrix could not load: ' + error.message);
          message.textContent = 'The game could not be loaded. Reload the page to try again.';
        });
      return {};
    },
    onRuntimeInitialized: () => {
      runtimeReady = true;
      report.readyAt = performance.now();
      loading.value = 1;
      loading.hidden = true;
      if (clicked) startButton.textContent = 'Starting...';
      layout();
      start();
    },
    page: {
      attach(programInput, programMixer, programSettings) {
        input = programInput;
        mixer = programMixer;
        settings = programSettings;
        applyMarks();
        attachEvents();
      },
      setTitle(title) {
        document.title = title;
      },
      openCanvas() {
        context2d = canvas.getContext('2d', {alpha: false});
        return context2d !== null;
      },
      hidePointer() {
        canvas.classList.add('hide-pointer');
      },
      present(pixels, width, height, played) {
        context2d.putImageData(new ImageData(pixels, width, height), 0, 0);
        report.played = played;
        const now = performance.now();
        if (report.frames++ === 0) {
          report.firstFrameAt = now;
          // Opening the audio device can hold the page for a good part of a
          // second: it waits until the splash is on screen. The click that
          // started the program allows it still, or the next tap does.
          setTimeout(startSound, 0);
        }
        if (report.presentedAt.push(now) > 4096) report.presentedAt.shift();
        if (handingOver) handOverStep();
      },
      showKeys,
      watchBytes: () => (watching ? watchReplay : null),
      watchAttach(control) {
        watchControl = control;
        report.watch = 'playing';
        watchBar.hidden = false;
        applyWatch();
      },
      watchRefused(reason) {
        watchRefused('This replay cannot be played: ' + reason + '.');
      },
      watchEnded() {
        report.watch = 'ended';
        watchPause.disabled = true;
        for (const button of watchSpeeds) button.disabled = true;
        watchPlay.hidden = false;
      },
      readFile(name) {
        try {
          const text = localStorage.getItem(kStoragePrefix + name);
          return text === null ? null : fromBase64(text);
        } catch (error) {
          return null;  // storage refused, or not base64: no such file
        }
      },
      writeFile(name, bytes) {
        if (stopped && !handingOver) return false;  // the file is another tab's now
        try {
          localStorage.setItem(kStoragePrefix + name, toBase64(bytes));
          return true;
        } catch (error) {
          return false;
        }
      },
      deleteFile(name) {
        if (stopped && !handingOver) return false;
        try {
          const had = localStorage.getItem(kStoragePrefix + name) !== null;
          localStorage.removeItem(kStoragePrefix + name);
          return had;
        } catch (error) {
          return false;
        }
      },
      // The answer to one request as the bytes a socket would have given:
      // status line, headers, an empty line, the body. What arrived before
      // a time-out or a failure stands; null when nothing did.
      async fetchAnswer(method, path, contentType, body, limits) {
        const url = new URL(path, location.origin);
        if (url.origin !== location.origin) return null;
        const abort = new AbortController();
        let silence = setTimeout(() => abort.abort(), limits.open);
        const whole = setTimeout(() => abort.abort(), limits.total);
        const parts = [];
        let size = 0;
        const keep = (bytes) => {
          const room = limits.maxBytes - size;
          parts.push(bytes.length > room ? bytes.subarray(0, room) : bytes);
          size += Math.min(bytes.length, room);
          return size < limits.maxBytes;
        };
        try {
          const init = {method, signal: abort.signal, cache: 'no-store', credentials: 'omit', redirect: 'error'};
          if (method === 'POST') {
            init.body = body;
            if (contentType) init.headers = {'Content-Type': contentType};
          }
          const response = await fetch(url, init);
          let head = `HTTP/1.1 ${response.status} ${response.statusText}\r\n`;
          response.headers.forEach((value, name) => (head += `${name}: ${value}\r\n`));
          keep(new TextEncoder().encode(head + '\r\n'));
          const reader = response.body.getReader();
          for (;;) {
            clearTimeout(silence);
            silence = setTimeout(() => abort.abort(), limits.read);
            const {done, value} = await reader.read();
            if (done) break;
            if (!keep(value)) {
              abort.abort();
              break;
            }
          }
        } catch (error) {
          // Timed out, refused or cut: the program reads what arrived.
        } finally {
          clearTimeout(silence);
          clearTimeout(whole);
        }
        if (size === 0) return null;
        const answer = new Uint8Array(size);
        let at = 0;
        for (const part of parts) {
          answer.set(part, at);
          at += part.length;
        }
        return answer;
      },
      // A clip decoded by the browser at its own rate, mixed down to mono.
      async decodeClip(bytes, rate) {
        try {
          const decoder = new OfflineAudioContext(1, 1, rate);
          const buffer = await decoder.decodeAudioData(bytes.buffer);
          const mono = new Float32Array(buffer.length);
          for (let c = 0; c < buffer.numberOfChannels; ++c) {
            const channel = buffer.getChannelData(c);
            for (let i = 0; i < mono.length; ++i) mono[i] += channel[i];
          }
          if (buffer.numberOfChannels > 1) for (let i = 0; i < mono.length; ++i) mono[i] /= buffer.numberOfChannels;
          return mono;
        } catch (error) {
          return null;
        }
      },
      // Called just before main returns: the input and the mixer go with it.
      ended(status) {
        running = false;
        if (handingOver) finishHandOver();
        showKeys(0);
        input = 0;
        mixer = 0;
        settings = 0;
        if (soundContext !== null) soundContext.close();
        report.ended = status;
        canvas.classList.remove('hide-pointer');
        watchControl = 0;
        if (watching) {
          if (report.watch === 'refused') return;
          watchBar.hidden = true;
        }
        message.textContent = watching ? 'The replay has ended.' : 'The game has ended.';
        hint.textContent = '';
        startButton.textContent = watching ? 'Play the game' : 'Play again';
        startButton.disabled = false;
        cover.classList.remove('gone');
        startButton.focus();
      },
    },
  };

  // --- Off we go ---
  // Play offline and take new files on the next visit: the worker keeps
  // this folder's files (never the list's data).
  if ('serviceWorker' in navigator) {
    navigator.serviceWorker.register(kFiles.worker, {scope: './'}).catch((error) => {
      console.warn('Cylindrix will not play offline: ' + error.message);
    });
  }
  loadWasm();
  const script = document.createElement('script');
  script.src = kFiles.game;
  document.body.appendChild(script);
  (watching ? Promise.resolve(true) : takeLock()).then(async (held) => {
    if (held) {
      start();
      return;
    }
    showElsewhere();
    if (sessionStorage.getItem(kPlayHereKey) !== null) {  // this tab asked to play here
      sessionStorage.removeItem(kPlayHereKey);
      startButton.click();
    }
  });
})();
