// floor.js - the browser's floor for bench/web_bench.mjs: a 640 x 480
// picture that changes every frame, put on a canvas 30 times a second on
// the game's schedule (frame n due 33n + n/3 ms after the first), shown as
// large as fits at 4:3 like the game's page. Nothing else.
'use strict';
(() => {
  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d', {alpha: false});
  const pixels = new Uint32Array(640 * 480);
  const image = new ImageData(new Uint8ClampedArray(pixels.buffer), 640, 480);
  const report = {frames: 0, presentedAt: []};
  window.floor = report;

  function layout() {
    const ratio = window.devicePixelRatio || 1;
    const quarter = Math.max(1, Math.min(Math.floor((innerWidth * ratio) / 4),
                                         Math.floor(((innerHeight - 40) * ratio) / 3)));
    canvas.style.width = (quarter * 4) / ratio + 'px';
    canvas.style.height = (quarter * 3) / ratio + 'px';
  }
  window.addEventListener('resize', layout);
  layout();

  const start = performance.now();
  let n = 0;
  function frame() {
    for (let y = 0, i = 0; y < 480; ++y) {
      for (let x = 0; x < 640; ++x, ++i) pixels[i] = 0xff000000 | ((x + n) & 255) | (((y + 2 * n) & 255) << 8);
    }
    context.putImageData(image, 0, 0);
    const now = performance.now();
    ++report.frames;
    if (report.presentedAt.push(now) > 4096) report.presentedAt.shift();
    ++n;
    const due = start + 33 * n + Math.floor(n / 3);
    setTimeout(frame, Math.max(0, due - performance.now()));
  }
  frame();
})();
