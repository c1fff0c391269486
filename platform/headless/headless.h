// headless.h - the platform with no hardware, grown into a test harness.
//
// A virtual clock that only moves when the game sleeps (or a test advances
// it), input that a test scripts frame by frame, a framebuffer that can be
// read back and dumped to PNG, standard output and the debug channel captured
// line by line, files kept in memory. A whole game plays in milliseconds.
//
//   HeadlessPlatform hp;
//   hp.display.on_present = [&](int frame, const Canvas& c) {
//     if (frame == 10) hp.input.OnKey(Key::Escape, true);
//   };
//   Program program(hp.Lend());
//   RunProgram(program);
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/input.h"
#include "platform/mixer.h"
#include "platform/net.h"
#include "platform/platform.h"

namespace cylindrix {

class VirtualClock : public Clock {
 public:
  uint32_t Millis() override { return now_; }
  void Sleep(uint32_t ms) override {
    now_ += ms;
    slept_ += ms;
  }
  void Advance(uint32_t ms) { now_ += ms; }
  void Set(uint32_t ms) { now_ = ms; }
  uint64_t TotalSlept() const { return slept_; }

 private:
  uint32_t now_ = 1000;
  uint64_t slept_ = 0;
};

class HeadlessDisplay : public Display {
 public:
  void SetTitle(const std::string& t) override { title = t; }
  bool Open() override {
    opened = !fail_open;
    return opened;
  }
  void HidePointer() override { pointer_hidden = true; }
  // Counts the frame, keeps a copy of it and calls on_present. Throws when a
  // test's game runs past max_frames, so a broken script cannot hang a test.
  void Present(Canvas& canvas) override;

  std::string title;
  bool fail_open = false;
  bool opened = false;
  bool pointer_hidden = false;
  int frames = 0;  // frames presented so far
  int max_frames = 200000;
  std::unique_ptr<Canvas> last;  // the last frame presented
  std::function<void(int frame, const Canvas& canvas)> on_present;
};

class CapturedConsole : public Console {
 public:
  void Print(std::string_view line) override { out.emplace_back(line); }
  void Debug(std::string_view line) override { debug.emplace_back(line); }
  void Error(std::string_view line) override { errors.emplace_back(line); }
  std::vector<std::string> out, debug, errors;
};

// Files as a map from name to bytes. fail_writes makes every commit fail,
// leaving the old content in place; read_only makes every OpenWrite and
// Delete fail, as in a folder that cannot be written.
class MemoryFiles : public Files {
 public:
  std::unique_ptr<FileReader> OpenRead(const std::string& name) override;
  std::unique_ptr<FileWriter> OpenWrite(const std::string& name) override;
  bool Delete(const std::string& name) override { return !read_only && files.erase(name) > 0; }

  std::map<std::string, std::string> files;
  bool fail_writes = false;
  bool read_only = false;
  int commits = 0;
};

// A mixer that decodes nothing and plays nothing; channels only remember
// their volume and rate. Stands in until a test needs sound.
class SilentMixer : public Mixer {
 public:
  SoundId Load(std::span<const uint8_t>, bool) override { return sounds_++; }
  ChannelId Play(SoundId) override { return NewChannel(); }
  void PlayOn(ChannelId, SoundId) override {}
  ChannelId NewChannel() override {
    volume.push_back(1.0f);
    rate.push_back(1.0f);
    return static_cast<ChannelId>(volume.size()) - 1;
  }
  void Stop(ChannelId) override {}
  bool IsPlaying(ChannelId) override { return false; }
  void SetVolume(ChannelId c, float v) override { if (c >= 0) volume[c] = v; }
  void SetRate(ChannelId c, float r) override { if (c >= 0) rate[c] = r; }
  std::vector<float> volume, rate;

 private:
  SoundId sounds_ = 0;
};

// No network: every open fails.
class NoNet : public Net {
 public:
  std::unique_ptr<Connection> Open(const std::string&, int) override { return nullptr; }
};

// Writes the canvas as an uncompressed 24-bit PNG, for people to look at.
bool WritePng(const Canvas& canvas, const std::string& path);
// Writes w x h pixels, row-major, 3 (RGB) or 4 (RGBA) bytes each, the same
// way. False on a size that does not match or a failed write.
bool WritePng(int w, int h, int channels, const std::vector<uint8_t>& pixels, const std::string& path);

class HeadlessPlatform {
 public:
  HeadlessPlatform() = default;
  HeadlessPlatform(const HeadlessPlatform&) = delete;
  HeadlessPlatform& operator=(const HeadlessPlatform&) = delete;

  Platform Lend() {
    return Platform{display, input, clock, *mixer, *files, *net, console};
  }

  VirtualClock clock;
  Input input;
  HeadlessDisplay display;
  CapturedConsole console;
  // Replaceable by tests that need a real mixer, real files or a socket.
  std::unique_ptr<Mixer> mixer = std::make_unique<SilentMixer>();
  std::unique_ptr<Files> files = std::make_unique<MemoryFiles>();
  std::unique_ptr<Net> net = std::make_unique<NoNet>();
};

}  // namespace cylindrix
