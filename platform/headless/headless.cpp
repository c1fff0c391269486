/*
 * Implements the headless display's frame counting, the in-memory files and an uncompressed PNG
 * writer. Files keep whole contents by name in MemoryFiles::files. A reader copies a file's bytes
 * when it is opened, and a writer buffers until Commit replaces the entry at once. WritePng builds
 * the whole PNG in memory from filtered rows, stored deflate blocks with an Adler-32 check and
 * CRC-guarded chunks, then writes it in one go.
 */
#include "platform/headless/headless.h"

#include <array>
#include <cstdio>
#include <stdexcept>

#include "platform/crc32.h"

namespace cylindrix {

void HeadlessDisplay::Present(Canvas& canvas) {
  ++frames;
  // Counting first means the frame numbered max_frames + 1 throws, before it is kept or passed to
  // on_present.
  if (frames > max_frames) throw std::runtime_error("headless display: frame limit reached");
  if (!last) last = std::make_unique<Canvas>();
  *last = canvas;
  // Called after the copy, so a callback sees display.last already equal to this frame.
  if (on_present) on_present(frames, canvas);
}

namespace {

class MemoryReader : public FileReader {
 public:
  explicit MemoryReader(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string Read(size_t n) override {
    std::string out(n, '\0');
    // Past the end the rest of out stays zero, as FileReader::Read promises.
    for (size_t i = 0; i < n && pos_ < bytes_.size(); ++i) out[i] = bytes_[pos_++];
    return out;
  }

 private:
  std::string bytes_;
  size_t pos_ = 0;
};

class MemoryWriter : public FileWriter {
 public:
  // Holds a reference to the MemoryFiles, which must outlive the writer.
  MemoryWriter(MemoryFiles& owner, std::string name) : owner_(owner), name_(std::move(name)) {}
  void Write(std::string_view bytes) override { pending_.append(bytes); }
  bool Commit() override {
    if (owner_.fail_writes) return false;
    // The whole pending buffer replaces any old content; a writer dropped without a commit changes
    // nothing.
    owner_.files[name_] = pending_;
    owner_.commits++;
    return true;
  }

 private:
  MemoryFiles& owner_;
  std::string name_;
  std::string pending_;
};

void PutBe32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void Chunk(std::string& png, const char* type, const std::string& data) {
  PutBe32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  // The length counts only the data; the CRC covers the type and the data.
  PutBe32(png, Crc32(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
}

}  // namespace

std::unique_ptr<FileReader> MemoryFiles::OpenRead(const std::string& name) {
  auto it = files.find(name);
  if (it == files.end()) return nullptr;
  return std::make_unique<MemoryReader>(it->second);
}

std::unique_ptr<FileWriter> MemoryFiles::OpenWrite(const std::string& name) {
  if (read_only) return nullptr;
  return std::make_unique<MemoryWriter>(*this, name);
}

bool WritePng(const Canvas& canvas, const std::string& path) {
  const int w = Canvas::kWidth, h = Canvas::kHeight;
  std::vector<uint8_t> rgb;
  rgb.reserve(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Rgb c = canvas.PixelRgb(x, y);
      rgb.insert(rgb.end(), {static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b)});
    }
  }
  return WritePng(w, h, 3, rgb, path);
}

bool WritePng(int w, int h, int channels, const std::vector<uint8_t>& pixels, const std::string& path) {
  const size_t row_bytes = static_cast<size_t>(w) * channels;
  if (w <= 0 || h <= 0 || (channels != 3 && channels != 4) || pixels.size() != row_bytes * h) return false;
  std::string raw;  // filter byte 0, then the row's pixels
  raw.reserve(static_cast<size_t>(h) * (1 + row_bytes));
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    raw.append(reinterpret_cast<const char*>(pixels.data()) + y * row_bytes, row_bytes);
  }
  // zlib stream of stored (uncompressed) deflate blocks.
  std::string z = "\x78\x01";
  // Adler-32 of the uncompressed rows, stored big-endian as b then a after the last block.
  uint32_t a = 1, b = 0;
  for (unsigned char ch : raw) {
    a = (a + ch) % 65521;
    b = (b + a) % 65521;
  }
  for (size_t pos = 0; pos < raw.size();) {
    // A stored block holds at most 65,535 bytes: a full canvas gives 480 x 1,921 = 922,080 raw
    // bytes, so 14 full blocks and a last one of 4,590.
    size_t len = std::min<size_t>(65535, raw.size() - pos);
    bool final_block = pos + len == raw.size();
    z.push_back(final_block ? 1 : 0);
    z.push_back(static_cast<char>(len & 0xFF));
    z.push_back(static_cast<char>(len >> 8));
    z.push_back(static_cast<char>(~len & 0xFF));
    z.push_back(static_cast<char>((~len >> 8) & 0xFF));
    z.append(raw, pos, len);
    pos += len;
  }
  PutBe32(z, (b << 16) | a);

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  PutBe32(ihdr, w);
  PutBe32(ihdr, h);
  ihdr += std::string(channels == 4 ? "\x08\x06\x00\x00\x00" : "\x08\x02\x00\x00\x00", 5);
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", "");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace cylindrix
