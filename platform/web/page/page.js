// page.js - the page around the game: it loads the program (cylindrix.js and
// its wasm), shows the cover until the player's first click, then starts the
// sound and the program. It gives the program's platform what only a page
// has (Module.page: the canvas, storage, fetch, the clips' decoder) and
// passes the page's events to the program's input. Everything the program
// does itself is in the wasm; this file holds no game logic.
//
// window.cylindrix reports what the page saw (frames shown, the sound's
// state, the end of the program), for the tests and benchmarks.
'use strict';

(() => {
  const kFiles = {
    game: '@GAME_SCRIPT@',
    wasm: '@WASM_FILE@',
    worklet: '@WORKLET_SCRIPT@',
  };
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
  const kMarksKey = 'cylindrix-page/marks';  // the page's own choice, kept beside the score file

  const report = {
    readyAt: null,       // performance.now() when the program was loaded and ready to start
    clickedAt: null,     // performance.now() at the player's first click
    frames: 0,           // frames the program has shown
    firstFrameAt: null,  // performance.now() when the first one was
    presentedAt: [],     // performance.now() of each frame shown, for the benchmark (the last 4,096)
    sound: {state: 'none', peak: 0},  // the audio context's state; the loudest sample played
    ended: null,         // the program's exit status, once it has ended
  };
  window.cylindrix = report;

  let runtimeReady = false;
  let clicked = false;
  let running = false;
  let input = 0;  // the program's Input and WebMixer, once main has started
  let mixer = 0;
  let settings = 0;
  let context2d = null;
  let soundContext = null;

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

  fullscreenButton.addEventListener('click', () => {
    if (document.fullscreenElement) {
      document.exitFullscreen();
    } else if (stage.requestFullscreen) {
      stage.requestFullscreen().catch(() => {});
    }
    canvas.focus();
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
    canvas.focus();
  });

  // --- Input ---
  function pointer(event) {
    const box = canvas.getBoundingClientRect();
    Module._cylindrix_pointer(input, event.clientX - box.left, event.clientY - box.top, box.width, box.height);
  }
  const keyBuffer = {at: 0, size: 64};
  function key(event, down) {
    // Shortcuts of the browser and the system stay theirs; so do Enter and
    // Space on the page's own controls.
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.target instanceof HTMLButtonElement || event.target instanceof HTMLAnchorElement ||
        event.target instanceof HTMLInputElement) {
      return;
    }
    if (keyBuffer.at === 0) keyBuffer.at = Module._malloc(keyBuffer.size);
    Module.stringToUTF8(event.key, keyBuffer.at, keyBuffer.size);
    if (Module._cylindrix_key(input, keyBuffer.at, down ? 1 : 0, event.repeat ? 1 : 0)) event.preventDefault();
  }
  function attachEvents() {
    const live = (handler) => (event) => {
      if (running) handler(event);
    };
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
    canvas.addEventListener('contextmenu', (event) => event.preventDefault());
    window.addEventListener('keydown', live((event) => key(event, true)));
    window.addEventListener('keyup', live((event) => key(event, false)));
    const focus = live(() => Module._cylindrix_focus_change(input));
    window.addEventListener('blur', focus);
    window.addEventListener('focus', focus);
    document.addEventListener('visibilitychange', focus);
  }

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
          for (let i = 0; i < frames; ++i) samples[i] = Module.HEAP16[at + i] / 32768;
        }
        node.port.postMessage(samples, [samples.buffer]);
      };
      node.connect(context.destination);
      return context.resume();
    }).catch((error) => console.warn('Cylindrix plays without sound: ' + error.message));
  }

  // --- The program ---
  function start() {
    if (running || !runtimeReady || !clicked) return;
    running = true;
    cover.classList.add('gone');
    canvas.focus();
    Module.callMain([]);
  }

  startButton.addEventListener('click', () => {
    if (report.ended !== null) {
      location.reload();
      return;
    }
    if (clicked) return;
    clicked = true;
    report.clickedAt = performance.now();
    startButton.disabled = true;
    start();
  });

  window.Module = {
    locateFile: (name) => (name.endsWith('.wasm') ? kFiles.wasm : name),
    onRuntimeInitialized: () => {
      runtimeReady = true;
      report.readyAt = performance.now();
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
      present(pixels, width, height) {
        context2d.putImageData(new ImageData(pixels, width, height), 0, 0);
        const now = performance.now();
        if (report.frames++ === 0) {
          report.firstFrameAt = now;
          // Opening the audio device can hold the page for a good part of a
          // second: it waits until the splash is on screen. The click that
          // started the program allows it still.
          setTimeout(startSound, 0);
        }
        if (report.presentedAt.push(now) > 4096) report.presentedAt.shift();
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
        try {
          localStorage.setItem(kStoragePrefix + name, toBase64(bytes));
          return true;
        } catch (error) {
          return false;
        }
      },
      deleteFile(name) {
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
        input = 0;
        mixer = 0;
        settings = 0;
        if (soundContext !== null) soundContext.close();
        report.ended = status;
        canvas.classList.remove('hide-pointer');
        message.textContent = 'The game has ended.';
        hint.textContent = '';
        startButton.textContent = 'Play again';
        startButton.disabled = false;
        cover.classList.remove('gone');
        startButton.focus();
      },
    },
  };

  const script = document.createElement('script');
  script.src = kFiles.game;
  document.body.appendChild(script);
})();
