/*
 * Connects the game's platform interfaces to the page through the EM_JS shims. Present converts
 * RGB565 frames through a 65,536-entry table and can hold frames back so that only one in `every_`
 * reaches the canvas. Files and fetch answers arrive as whole buffers that the page allocates and
 * this side frees. Each connection makes one fetch, charged to an allowance that WebNet shares
 * with all its connections. The mixer follows the clock until the page's first Mix, then only Mix
 * moves it; clips are decoded by the page at the rate read from their Vorbis header.
 */
#include "platform/web/web_platform.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "platform/ogg_decode.h"
#include "platform/web/web_translate.h"

// The shims: each hands its arguments to page.js (Module.page) and nothing
// more. Memory that JavaScript fills for C++ comes from malloc and is freed
// by the C++ side.

EM_JS(void, page_set_title, (const char* title), { Module.page.setTitle(UTF8ToString(title)); });
EM_JS(int, page_open_canvas, (), { return Module.page.openCanvas() ? 1 : 0; });
EM_JS(void, page_hide_pointer, (), { Module.page.hidePointer(); });
EM_JS(void, page_present, (const void* rgba, int width, int height, uint32_t played), {
  Module.page.present(new Uint8ClampedArray(HEAPU8.buffer, rgba, width * height * 4), width, height, played >>> 0);
});
EM_JS(void, page_show_keys, (int shown), { Module.page.showKeys(shown); });
EM_JS(void, page_print, (const char* line, int size, int error), {
  const text = UTF8ToString(line, size);
  if (error) console.error(text); else console.log(text);
});
EM_JS(void, page_ended, (int status), { Module.page.ended(status); });

// A stored file's bytes in malloc'd memory, their count in *size; null when
// there is no such file.
EM_JS(uint8_t*, page_read_file, (const char* name, int* size), {
  const bytes = Module.page.readFile(UTF8ToString(name));
  if (bytes === null) return 0;
  const at = _malloc(Math.max(bytes.length, 1));
  HEAPU8.set(bytes, at);
  HEAP32[size >> 2] = bytes.length;
  return at;
});
EM_JS(int, page_write_file, (const char* name, const uint8_t* bytes, int size), {
  return Module.page.writeFile(UTF8ToString(name), HEAPU8.slice(bytes, bytes + size)) ? 1 : 0;
});
EM_JS(int, page_delete_file, (const char* name), {
  return Module.page.deleteFile(UTF8ToString(name)) ? 1 : 0;
});

// The answer's bytes in malloc'd memory, their count in *size; null when
// nothing arrived.
EM_ASYNC_JS(uint8_t*, page_fetch, (const char* method, const char* path, const char* content_type,
                                   const uint8_t* body, int body_size, int open_millis,
                                   int read_millis, int total_millis, int max_bytes, int* size), {
  const answer = await Module.page.fetchAnswer(
      UTF8ToString(method), UTF8ToString(path), UTF8ToString(content_type),
      HEAPU8.slice(body, body + body_size),
      {open: open_millis, read: read_millis, total: total_millis, maxBytes: max_bytes});
  if (answer === null || answer.length === 0) return 0;
  const at = _malloc(answer.length);
  HEAPU8.set(answer, at);
  HEAP32[size >> 2] = answer.length;
  return at;
});

// Mono float samples at `rate` in malloc'd memory, their count in *frames;
// null when the browser cannot decode the clip.
EM_ASYNC_JS(float*, page_decode_clip, (const uint8_t* ogg, int size, int rate, int* frames), {
  const samples = await Module.page.decodeClip(HEAPU8.slice(ogg, ogg + size), rate);
  if (samples === null || samples.length === 0) return 0;
  const at = _malloc(samples.length * 4);
  HEAPF32.set(samples, at >> 2);
  HEAP32[frames >> 2] = samples.length;
  return at;
});

namespace cylindrix {

// --- Display ---

WebDisplay::WebDisplay(Input& input)
    : input_(input),
      colours_(1 << 16), rgba_(static_cast<size_t>(Canvas::kWidth) * Canvas::kHeight) {
  // Built once, so each pixel in Show costs one table lookup.
  for (uint32_t p = 0; p < colours_.size(); ++p) colours_[p] = web::CanvasPixel(static_cast<uint16_t>(p));
}

void WebDisplay::SetTitle(const std::string& title) { page_set_title(title.c_str()); }

bool WebDisplay::Open() { return page_open_canvas() != 0; }

void WebDisplay::HidePointer() { page_hide_pointer(); }

void WebDisplay::Present(Canvas& canvas) {
  ++played_;
  // Example with every_ 4: since_shown_ goes 1, 2, 3 (frames held) and reaches 4 on the fourth
  // frame, which is shown and resets it to 0. With every_ 1 every frame is shown.
  if (++since_shown_ >= every_) {
    Show(canvas.Pixels());
  } else {
    // The pixels are copied because the canvas is drawn over before ShowHeld may need them;
    // rgba_.size() is the canvas's pixel count.
    held_.assign(canvas.Pixels(), canvas.Pixels() + rgba_.size());
    held_back_ = true;
  }
  const int shown = shown_keys_.AfterFrame(web::ScreenKeys(input_));
  input_.DiscardReads();
  // A negative result means the shown keys did not change, so the page hears only of changes.
  if (shown >= 0) page_show_keys(shown);
}

void WebDisplay::ShowHeld() {
  if (held_back_) Show(held_.data());
}

void WebDisplay::Show(const uint16_t* pixels) {
  for (size_t i = 0; i < rgba_.size(); ++i) rgba_[i] = colours_[pixels[i]];
  // played_ goes with every shown frame, so the page can count the frames played, not only the
  // frames shown.
  page_present(rgba_.data(), Canvas::kWidth, Canvas::kHeight, played_);
  since_shown_ = 0;
  held_back_ = false;
}

// --- Clock ---

WebClock::WebClock() : epoch_(emscripten_get_now()) {}

uint32_t WebClock::Millis() {
  // Whole milliseconds since the epoch, wrapping as the contract says.
  const double since = std::floor(emscripten_get_now() - epoch_);
  // Going through uint64_t and then truncating makes the count wrap modulo 2^32. A direct
  // double-to-uint32_t conversion of an out-of-range value is undefined.
  return static_cast<uint32_t>(static_cast<uint64_t>(since));
}

void WebClock::Sleep(uint32_t ms) { emscripten_sleep(ms); }

void WebClock::SleepUntil(uint32_t due) {
  // The timer is set for the moment itself, not for a delay measured from a
  // Millis() already a fraction of a millisecond old.
  const double now = emscripten_get_now() - epoch_;
  // The signed difference of two wrapped counts stays right across the wrap. A `due` already past
  // gives zero or less and returns at once.
  const auto wait = static_cast<int32_t>(due - static_cast<uint32_t>(static_cast<uint64_t>(std::floor(now))));
  if (wait <= 0) return;
  const double fraction = now - std::floor(now);
  // Example: now 10.3 and due 15 give wait 5, fraction 0.3 and a sleep of ceil(4.7) = 5 ms.
  emscripten_sleep(static_cast<unsigned>(std::max(0.0, std::ceil(wait - fraction))));
}

// --- Console ---

void WebConsole::Print(std::string_view line) {
  page_print(line.data(), static_cast<int>(line.size()), 0);
}

void WebConsole::Error(std::string_view line) {
  page_print(line.data(), static_cast<int>(line.size()), 1);
}

// --- Files ---

namespace {

class StoredReader : public FileReader {
 public:
  explicit StoredReader(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string Read(size_t n) override {
    std::string out(n, '\0');
    // Reads past the end copy only what is left and pad the rest with zero bytes, so `out` always
    // has n bytes. pos_ never passes the size.
    const size_t have = std::min(n, bytes_.size() - pos_);
    bytes_.copy(out.data(), have, pos_);
    pos_ += have;
    return out;
  }

 private:
  std::string bytes_;
  size_t pos_ = 0;
};

class StoredWriter : public FileWriter {
 public:
  explicit StoredWriter(std::string name) : name_(std::move(name)) {}
  // Nothing is stored until Commit; a writer dropped without Commit leaves the stored file as it
  // was.
  void Write(std::string_view bytes) override { pending_.append(bytes); }
  bool Commit() override {
    return page_write_file(name_.c_str(), reinterpret_cast<const uint8_t*>(pending_.data()),
                           static_cast<int>(pending_.size())) != 0;
  }

 private:
  std::string name_;
  std::string pending_;
};

}  // namespace

std::unique_ptr<FileReader> WebFiles::OpenRead(const std::string& name) {
  int size = 0;
  uint8_t* bytes = page_read_file(name.c_str(), &size);
  // A missing file gives no reader. An empty file gives an empty one, because the shim allocates
  // at least one byte.
  if (bytes == nullptr) return nullptr;
  std::string content(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
  std::free(bytes);
  return std::make_unique<StoredReader>(std::move(content));
}

std::unique_ptr<FileWriter> WebFiles::OpenWrite(const std::string& name) {
  return std::make_unique<StoredWriter>(name);
}

bool WebFiles::Delete(const std::string& name) { return page_delete_file(name.c_str()) != 0; }

// --- Net ---

namespace {

class FetchConnection : public Connection {
 public:
  FetchConnection(const NetTimeouts& timeouts, std::shared_ptr<web::RunAllowance> allowance)
      : timeouts_(timeouts), allowance_(std::move(allowance)) {}

  void WriteLine(std::string_view text) override {
    // Lines written after the fetch has gone are dropped.
    if (!sent_) lines_.emplace_back(text);
  }

  std::string ReadLine() override {
    Send();
    line_.Reset();
    last_found_end_ = false;
    while (pos_ < answer_.size()) {
      // The LineAssembler takes bytes until it reports a whole line; pos_ keeps the place for the
      // next ReadLine.
      if (line_.Feed(answer_[pos_++])) return line_.Line();
    }
    // At the end of the answer, a trailing line with no terminator is still returned, but it
    // counts as found end only when nothing of a line had started.
    last_found_end_ = !line_.Started();
    return line_.Line();
  }

  bool AtEnd() override {
    // Asking whether the connection is at its end sends the request too.
    Send();
    return pos_ >= answer_.size();
  }

  bool LastReadFoundEnd() const override { return last_found_end_; }

  void Close() override {
    // Marking it sent keeps a later read from starting a fetch after Close.
    sent_ = true;
    answer_.clear();
    pos_ = 0;
  }

 private:
  // Once: the gathered lines as one fetch, its whole answer kept to be read.
  void Send() {
    if (sent_) return;
    // Set before the checks, so a request that cannot be converted, or one that finds the
    // allowance used up, gets an empty answer and is never tried again.
    sent_ = true;
    web::BrowserRequest request;
    if (!web::ToBrowserRequest(lines_, request)) return;
    if (allowance_->UsedUp()) return;
    int size = 0;
    const double start = emscripten_get_now();
    // Only the open and total limits are cut to what is left of the allowance; read_millis passes
    // as it is.
    uint8_t* answer = page_fetch(request.method.c_str(), request.path.c_str(), request.content_type.c_str(),
                                 reinterpret_cast<const uint8_t*>(request.body.data()),
                                 static_cast<int>(request.body.size()), allowance_->Bound(timeouts_.open_millis),
                                 timeouts_.read_millis, allowance_->Bound(timeouts_.total_millis),
                                 static_cast<int>(WebNet::kMaxAnswerBytes), &size);
    // The wall time spent is charged, including the time the browser spent on events while it
    // waited.
    allowance_->Charge(emscripten_get_now() - start);
    // No answer, or an empty one, leaves answer_ empty: reads return empty lines and AtEnd is
    // true.
    if (answer == nullptr) return;
    answer_.assign(reinterpret_cast<const char*>(answer), static_cast<size_t>(size));
    std::free(answer);
  }

  NetTimeouts timeouts_;
  std::shared_ptr<web::RunAllowance> allowance_;
  std::vector<std::string> lines_;
  bool sent_ = false;
  std::string answer_;
  size_t pos_ = 0;
  LineAssembler line_;
  bool last_found_end_ = false;
};

}  // namespace

std::unique_ptr<Connection> WebNet::Open(const std::string&, int) {
  // Host and port are not used; every connection goes to the page's fetch.
  if (allowance_->UsedUp()) return nullptr;
  return std::make_unique<FetchConnection>(timeouts_, allowance_);
}

// --- Mixer ---

SoundId WebMixer::Load(std::span<const uint8_t> ogg, bool looping) { return core_.Load(ogg, looping); }

ChannelId WebMixer::Play(SoundId sound) {
  // Catching up first means a new sound starts from the clock's present time; Play, PlayOn and
  // IsPlaying do this, but Stop and the volume and rate setters do not.
  CatchUp();
  return core_.Play(sound);
}

void WebMixer::PlayOn(ChannelId channel, SoundId sound) {
  CatchUp();
  core_.PlayOn(channel, sound);
}

ChannelId WebMixer::NewChannel() { return core_.NewChannel(); }
void WebMixer::Stop(ChannelId channel) { core_.Stop(channel); }

bool WebMixer::IsPlaying(ChannelId channel) {
  CatchUp();
  return core_.IsPlaying(channel);
}

void WebMixer::SetVolume(ChannelId channel, float volume) { core_.SetVolume(channel, volume); }
void WebMixer::SetRate(ChannelId channel, float rate) { core_.SetRate(channel, rate); }

const int16_t* WebMixer::Mix(int frames) {
  // Once set, it is never cleared, and CatchUp does nothing from then on.
  device_ = true;
  // Clamped to at most one second of sound. The buffer keeps at least one sample, so a request for
  // zero frames still returns a non-null pointer.
  frames = std::clamp(frames, 0, kRate);
  out_.resize(static_cast<size_t>(std::max(frames, 1)));
  core_.Mix(out_.data(), frames, 1);
  return out_.data();
}

void WebMixer::CatchUp() {
  if (device_) return;
  const uint32_t now = clock_.Millis();
  // The first call only records the time, so the time before any sound is not paid off in one
  // jump.
  if (!started_) {
    started_ = true;
    last_ = now;
    return;
  }
  // The unsigned difference survives Millis wrapping. Example: 23 ms gives 23 × 44100 = 1,014,300,
  // so 1014 frames are advanced and 300 is carried to the next call.
  owed_ += static_cast<int64_t>(now - last_) * kRate;
  last_ = now;
  const int64_t frames = owed_ / 1000;
  owed_ -= frames * 1000;
  // At most one hour of frames is advanced in one call.
  core_.Advance(static_cast<int>(std::min<int64_t>(frames, 3600LL * kRate)));
}

void ShowEnded(int status) { page_ended(status); }

// --- Clips ---

namespace {

// The sample rate in a Vorbis identification header near the start of the
// stream ("\x01vorbis", a 4-byte version, a channel byte, a 4-byte rate).
std::optional<int> VorbisRate(std::span<const uint8_t> ogg) {
  static constexpr uint8_t kTag[] = {1, 'v', 'o', 'r', 'b', 'i', 's'};
  // Only the first 512 bytes are searched; the header is expected near the start.
  const size_t limit = std::min<size_t>(ogg.size(), 512);
  // The tag plus 9 more bytes must fit: the 4-byte version, the channel byte and the 4-byte rate.
  for (size_t i = 0; i + sizeof kTag + 9 <= limit; ++i) {
    if (!std::equal(std::begin(kTag), std::end(kTag), ogg.begin() + i)) continue;
    const size_t at = i + sizeof kTag + 5;
    // The rate is little-endian. The top byte is widened to uint32_t first so its shift cannot
    // reach the sign bit of an int.
    const uint32_t rate = ogg[at] | (ogg[at + 1] << 8) | (ogg[at + 2] << 16) | (uint32_t{ogg[at + 3]} << 24);
    // The range the browser decodes at (and more than a clip ever needs).
    if (rate < 8000 || rate > 192000) return std::nullopt;
    return static_cast<int>(rate);
  }
  return std::nullopt;
}

}  // namespace

// The browser decodes the clips (its own Vorbis decoder, at the clip's own
// rate, mixed down to mono), so the download carries no decoder.
std::optional<DecodedClip> DecodeOgg(std::span<const uint8_t> ogg) {
  const std::optional<int> rate = VorbisRate(ogg);
  // The page needs the rate to decode at, so a clip without a readable rate is refused before it
  // reaches the browser.
  if (!rate) return std::nullopt;
  int frames = 0;
  float* samples = page_decode_clip(ogg.data(), static_cast<int>(ogg.size()), *rate, &frames);
  if (samples == nullptr) return std::nullopt;
  DecodedClip clip;
  // A clip longer than kMaxDecodedFrames leaves `samples` empty and is refused below; the page's
  // buffer is freed in either case.
  if (static_cast<size_t>(frames) <= kMaxDecodedFrames) {
    clip.samples.assign(samples, samples + frames);
    clip.rate = *rate;
  }
  std::free(samples);
  if (clip.samples.empty()) return std::nullopt;
  return clip;
}

}  // namespace cylindrix
