// make_clips.cpp - synthesizes the game's nine sound clips and embeds them.
//
// Every clip is made here from oscillators, envelopes and seeded noise, then
// encoded to mono Ogg Vorbis with libvorbisenc and written out as a C++ source
// of byte arrays that the build links into the game. The same bytes come out
// of every run: all noise has fixed seeds and nothing reads the clock.
//
//   make_clips <out.cpp> <out.h> [folder to also write the .ogg files into]
//
// The two looping clips (music and hum) are rendered on a circular buffer: a
// note that rings past the end continues at the start, so the loop seam is
// part of the music rather than a cut. The column drone is one-shot but is
// restarted whenever it ends, so it is built to repeat seamlessly as well.
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// A mono buffer of samples at one rate. Loop buffers wrap writes past the end
// back to the start.
struct Track {
  Track(int sample_rate, double seconds, bool wraps)
      : rate(sample_rate),
        loop(wraps),
        s(static_cast<size_t>(std::lround(seconds * sample_rate)), 0.0) {}

  void Add(int64_t n, double v) {
    const auto len = static_cast<int64_t>(s.size());
    if (loop) {
      n %= len;
      if (n < 0) n += len;
    } else if (n < 0 || n >= len) {
      return;
    }
    s[static_cast<size_t>(n)] += v;
  }
  int64_t At(double seconds) const { return std::llround(seconds * rate); }
  double Nyquist() const { return 0.5 * rate; }

  int rate;
  bool loop;
  std::vector<double> s;
};

// Fixed-seed white noise in [-1, 1).
class Noise {
 public:
  explicit Noise(uint32_t seed) : state_(seed ? seed : 1) {}
  double Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<double>(state_) / 2147483648.0 - 1.0;
  }

 private:
  uint32_t state_;
};

double NoteHz(double midi) { return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0); }

// 1 while the note is held, then a linear fall to 0 over `release` seconds.
double Gate(double t, double held, double release) {
  if (t < held) return 1.0;
  return std::max(0.0, 1.0 - (t - held) / release);
}

double Attack(double t, double seconds) { return t < seconds ? t / seconds : 1.0; }

void Normalize(std::vector<double>& s, double peak) {
  double m = 0;
  for (double v : s) m = std::max(m, std::abs(v));
  if (m > 0)
    for (double& v : s) v *= peak / m;
}

// Short linear fades at both ends, so a clip starts and stops without a click.
void FadeEnds(std::vector<double>& s, int rate, double in_seconds, double out_seconds) {
  const auto n = static_cast<int64_t>(s.size());
  const auto fin = static_cast<int64_t>(in_seconds * rate);
  const auto fout = static_cast<int64_t>(out_seconds * rate);
  for (int64_t i = 0; i < fin && i < n; ++i) s[static_cast<size_t>(i)] *= static_cast<double>(i) / static_cast<double>(fin);
  for (int64_t i = 0; i < fout && i < n; ++i)
    s[static_cast<size_t>(n - 1 - i)] *= static_cast<double>(i) / static_cast<double>(fout);
}

// ---------------------------------------------------------------- instruments

// Plucked bass: a band-limited saw whose upper harmonics die away first.
void Bass(Track& t, double at, double held, double hz, double amp) {
  const double release = 0.06, len = held + release;
  const int64_t n0 = t.At(at), n = t.At(len);
  for (int64_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / t.rate;
    const double env = Attack(x, 0.004) * std::exp(-x * 2.5) * Gate(x, held, release);
    double v = 0;
    for (int k = 1; k <= 8 && hz * k < t.Nyquist() * 0.8; ++k)
      v += std::sin(kTwoPi * hz * k * x) / k * std::exp(-x * 7.0 * (k - 1));
    t.Add(n0 + i, amp * env * v);
  }
}

// Electric piano: two-operator FM with a bright attack that mellows.
void EPiano(Track& t, double at, double held, double hz, double amp) {
  const double release = 0.25, len = held + release;
  const int64_t n0 = t.At(at), n = t.At(len);
  for (int64_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / t.rate;
    const double index = 0.2 + 1.3 * std::exp(-x * 6.0);
    const double env = Attack(x, 0.003) * std::exp(-x * 1.6) * Gate(x, held, release);
    const double v = std::sin(kTwoPi * hz * x + index * std::sin(kTwoPi * hz * x));
    t.Add(n0 + i, amp * env * v);
  }
}

// Lead voice: a reedy tone (odd harmonics strong) with a delayed vibrato.
void Lead(Track& t, double at, double held, double hz, double amp) {
  const double release = 0.09, len = held + release;
  const int64_t n0 = t.At(at), n = t.At(len);
  double phase = 0;
  for (int64_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / t.rate;
    const double depth = 0.005 * std::min(1.0, std::max(0.0, (x - 0.18) / 0.25));
    phase += kTwoPi * hz * (1.0 + depth * std::sin(kTwoPi * 5.3 * x)) / t.rate;
    const double env = Attack(x, 0.012) * (0.65 + 0.35 * std::exp(-x * 5.0)) * Gate(x, held, release);
    double v = 0;
    for (int k = 1; k <= 7 && hz * k < t.Nyquist() * 0.85; ++k)
      v += std::sin(phase * k) * (k % 2 ? 1.0 : 0.35) / k;
    t.Add(n0 + i, amp * env * v);
  }
}

// Soft bell for the counter line: fundamental, octave and twelfth, decaying.
void Bell(Track& t, double at, double hz, double amp) {
  const int64_t n0 = t.At(at), n = t.At(1.6);
  for (int64_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / t.rate;
    double v = std::sin(kTwoPi * hz * x) * std::exp(-x * 2.2);
    if (hz * 2 < t.Nyquist() * 0.85) v += 0.3 * std::sin(kTwoPi * hz * 2 * x) * std::exp(-x * 5.0);
    if (hz * 3 < t.Nyquist() * 0.85) v += 0.12 * std::sin(kTwoPi * hz * 3 * x) * std::exp(-x * 9.0);
    t.Add(n0 + i, amp * Attack(x, 0.002) * v);
  }
}

// Pad: three slightly detuned soft saws with a slow swell.
void Pad(Track& t, double at, double held, double hz, double amp) {
  const double release = 0.5, len = held + release;
  const int64_t n0 = t.At(at), n = t.At(len);
  const double detune[3] = {-0.004, 0.0, 0.0035};
  for (int64_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / t.rate;
    const double env = Attack(x, 0.35) * Gate(x, held, release);
    double v = 0;
    for (double d : detune)
      for (int k = 1; k <= 4 && hz * k < t.Nyquist() * 0.7; ++k)
        v += std::sin(kTwoPi * hz * (1 + d) * k * x + d * 300) / (k * k);
    t.Add(n0 + i, amp * env * v / 3);
  }
}

void Kick(Track& t, double at, double amp) {
  const int64_t n0 = t.At(at), n = t.At(0.35);
  double phase = 0;
  for (int64_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / t.rate;
    phase += kTwoPi * (48.0 + 80.0 * std::exp(-x * 28.0)) / t.rate;
    t.Add(n0 + i, amp * std::exp(-x * 8.0) * Attack(x, 0.001) * std::sin(phase));
  }
}

void Snare(Track& t, double at, double amp, Noise& noise) {
  const int64_t n0 = t.At(at), n = t.At(0.22);
  double prev = 0;
  for (int64_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / t.rate;
    const double w = noise.Next();
    const double bright = w - 0.6 * prev;  // tilt the noise towards the top
    prev = w;
    const double body = std::sin(kTwoPi * 190.0 * x) * std::exp(-x * 30.0);
    t.Add(n0 + i, amp * (0.55 * bright * std::exp(-x * 17.0) + 0.6 * body) * Attack(x, 0.001));
  }
}

void Hat(Track& t, double at, double amp, Noise& noise) {
  const int64_t n0 = t.At(at), n = t.At(0.07);
  double prev = 0;
  for (int64_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / t.rate;
    const double w = noise.Next();
    t.Add(n0 + i, amp * (w - prev) * 0.5 * std::exp(-x * 70.0));
    prev = w;
  }
}

// --------------------------------------------------------------------- music

// A minor. Chords are triads as MIDI notes around middle C; the bass plays
// the root in the octave E2-D#3.
struct Chord {
  int root, third, fifth;
};
constexpr Chord kAm{57, 60, 64}, kF{53, 57, 60}, kC{55, 60, 64}, kG{55, 59, 62}, kDm{57, 62, 65},
    kE{56, 59, 64}, kEm{55, 59, 64};
int BassRoot(int root_class) {
  int n = 36 + root_class;
  while (n < 40) n += 12;
  return n;
}

struct Bar {
  Chord chord;
  int root_class;  // 0 = C ... 11 = B
};
constexpr Bar A_{kAm, 9}, F_{kF, 5}, C_{kC, 0}, G_{kG, 7}, Dm_{kDm, 2}, E_{kE, 4}, Em_{kEm, 4};

// A melody note: MIDI number (0 = rest) and length in eighths.
struct Note {
  int midi, eighths;
};

enum class Drums { None, Light, Half, Full, Fill };

struct Section {
  std::vector<Bar> bars;
  std::vector<Note> melody;
  Drums drums;
  bool arpeggio, pad, bells;
};

// Eight bars of the main theme: a question that stops on D over G, and an
// answer that climbs back to the tonic.
const std::vector<Note> kThemeA = {
    {76, 2}, {74, 1}, {72, 1}, {69, 2}, {72, 2},  // Am
    {72, 3}, {69, 1}, {65, 2}, {69, 2},           // F
    {67, 2}, {72, 2}, {76, 3}, {74, 1},           // C
    {74, 6}, {0, 2},                              // G
    {76, 2}, {74, 1}, {72, 1}, {69, 2}, {76, 2},  // Am
    {77, 3}, {76, 1}, {72, 2}, {69, 2},           // F
    {67, 2}, {76, 2}, {74, 2}, {72, 1}, {71, 1},  // C
    {71, 3}, {72, 1}, {74, 4},                    // G
};
// The theme again, its answer lifted to the upper octave.
const std::vector<Note> kThemeA2 = {
    {76, 2}, {74, 1}, {72, 1}, {69, 2}, {72, 2},  // Am
    {72, 3}, {69, 1}, {65, 2}, {69, 2},           // F
    {67, 2}, {72, 2}, {76, 3}, {79, 1},           // C
    {79, 4}, {77, 2}, {74, 2},                    // G
    {81, 2}, {79, 1}, {76, 1}, {72, 2}, {76, 2},  // Am
    {77, 3}, {76, 1}, {72, 2}, {77, 2},           // F
    {79, 2}, {76, 2}, {74, 2}, {72, 1}, {71, 1},  // C
    {71, 2}, {74, 2}, {79, 4},                    // G
};
// The second theme, over the minor turnaround that ends on E.
const std::vector<Note> kThemeB = {
    {77, 3}, {76, 1}, {74, 2}, {69, 2},  // Dm
    {71, 3}, {72, 1}, {74, 2}, {79, 2},  // G
    {76, 3}, {74, 1}, {72, 2}, {67, 2},  // C
    {69, 6}, {0, 2},                     // Am
    {74, 2}, {77, 2}, {81, 3}, {79, 1},  // Dm
    {76, 2}, {68, 2}, {71, 3}, {74, 1},  // E
    {72, 3}, {71, 1}, {69, 2}, {76, 2},  // Am
    {68, 2}, {71, 2}, {76, 4},           // E
};
// A quiet bridge of long notes.
const std::vector<Note> kBridge = {
    {69, 4}, {72, 4},           // F
    {71, 4}, {74, 4},           // G
    {79, 6}, {76, 2},           // Em
    {76, 8},                    // Am
    {77, 4}, {76, 2}, {72, 2},  // F
    {74, 4}, {71, 2}, {67, 2},  // G
    {68, 4}, {71, 4},           // E
    {76, 6}, {0, 2},            // E
};

std::vector<Section> Song() {
  const std::vector<Bar> verse = {A_, F_, C_, G_, A_, F_, C_, G_};
  const std::vector<Bar> chorus = {Dm_, G_, C_, A_, Dm_, E_, A_, E_};
  const std::vector<Bar> intro = {A_, F_, C_, G_, A_, F_, G_, E_};
  const std::vector<Bar> bridge = {F_, G_, Em_, A_, F_, G_, E_, E_};
  return {
      {intro, {}, Drums::Light, true, true, false},
      {verse, kThemeA, Drums::Full, true, false, false},
      {verse, kThemeA2, Drums::Full, true, false, true},
      {chorus, kThemeB, Drums::Full, true, true, false},
      {bridge, kBridge, Drums::Half, false, true, true},
      {verse, kThemeA2, Drums::Full, true, false, true},
      {chorus, kThemeB, Drums::Fill, true, true, true},
  };
}

// The background music: 56 bars of 4/4 that fill the loop exactly, so the
// tempo (about 117 beats a minute) follows from the clip's length.
std::vector<double> Music(int rate, double seconds) {
  Track t(rate, seconds, true);
  Noise noise(0x5eed0001u);
  const std::vector<Section> song = Song();
  int bars = 0;
  for (const Section& s : song) bars += static_cast<int>(s.bars.size());
  const double bar_len = seconds / bars, eighth = bar_len / 8;

  int bar_index = 0;
  for (const Section& sec : song) {
    const double sec_start = bar_index * bar_len;
    for (size_t b = 0; b < sec.bars.size(); ++b) {
      const double t0 = (bar_index + static_cast<double>(b)) * bar_len;
      const Bar& bar = sec.bars[b];
      const Chord& c = bar.chord;
      const int root = BassRoot(bar.root_class);
      const bool last_bar = b + 1 == sec.bars.size();

      // Bass: root on one, root again on the and of two, fifth, octave.
      if (sec.drums == Drums::Light || sec.drums == Drums::Half) {
        Bass(t, t0, 3.6 * eighth, NoteHz(root), 0.5);
        Bass(t, t0 + 4 * eighth, 3.6 * eighth, NoteHz(root + (b % 2 ? 7 : 0)), 0.42);
      } else {
        const int pattern[4][2] = {{0, 0}, {3, 0}, {4, 7}, {6, 12}};
        for (const auto& p : pattern)
          Bass(t, t0 + p[0] * eighth, (p[0] == 0 ? 2.6 : 1.7) * eighth, NoteHz(root + p[1]), 0.5);
      }

      // Broken chords in eighths on the electric piano.
      if (sec.arpeggio) {
        const int tones[8] = {c.root, c.fifth, c.third + 12, c.fifth, c.root + 12, c.fifth, c.third + 12,
                              c.fifth};
        for (int k = 0; k < 8; ++k)
          EPiano(t, t0 + k * eighth, 0.9 * eighth, NoteHz(tones[k]), k % 2 ? 0.11 : 0.15);
      }
      if (sec.pad)
        for (int n : {c.root, c.third, c.fifth}) Pad(t, t0, bar_len * 0.97, NoteHz(n - 12), 0.09);

      // Drums.
      switch (sec.drums) {
        case Drums::None:
          break;
        case Drums::Light:
          if (b >= 4) {
            Kick(t, t0, 0.6);
            for (int k = 0; k < 8; ++k) Hat(t, t0 + k * eighth, k % 2 ? 0.12 : 0.2, noise);
          }
          break;
        case Drums::Half:
          Kick(t, t0, 0.6);
          for (int k = 0; k < 8; k += 2) Hat(t, t0 + k * eighth, 0.16, noise);
          break;
        case Drums::Full:
        case Drums::Fill:
          Kick(t, t0, 0.75);
          Kick(t, t0 + 4 * eighth, 0.7);
          if (b % 2) Kick(t, t0 + 5 * eighth, 0.45);
          if (sec.drums == Drums::Fill && last_bar) {
            for (int k = 4; k < 8; ++k) Snare(t, t0 + k * eighth, 0.3 + 0.07 * k, noise);
            Snare(t, t0 + 2 * eighth, 0.55, noise);
          } else {
            Snare(t, t0 + 2 * eighth, 0.55, noise);
            Snare(t, t0 + 6 * eighth, 0.55, noise);
          }
          for (int k = 0; k < 8; ++k) Hat(t, t0 + k * eighth, k % 2 ? 0.13 : 0.22, noise);
          break;
      }
    }

    // The melody, with a bell an octave up on the long notes when asked.
    double at = sec_start;
    for (const Note& n : sec.melody) {
      const double held = n.eighths * eighth;
      if (n.midi > 0) {
        Lead(t, at, held * 0.92, NoteHz(n.midi), 0.2);
        if (sec.bells && n.eighths >= 2) Bell(t, at, NoteHz(n.midi + 12), 0.08);
      }
      at += held;
    }
    bar_index += static_cast<int>(sec.bars.size());
  }
  Normalize(t.s, 0.6);
  return t.s;
}

// ----------------------------------------------------------------- the cues

// A struck bar: partials at the given ratios, each with its own decay.
struct Partial {
  double ratio, amp, decay;
};
void Struck(Track& t, double at, double hz, double amp, const std::vector<Partial>& partials) {
  const int64_t n0 = t.At(at);
  const auto n = static_cast<int64_t>(t.s.size()) - n0;
  for (int64_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / t.rate;
    double v = 0;
    for (const Partial& p : partials)
      if (hz * p.ratio < t.Nyquist() * 0.9) v += p.amp * std::sin(kTwoPi * hz * p.ratio * x) * std::exp(-x * p.decay);
    t.Add(n0 + i, amp * Attack(x, 0.0015) * v);
  }
}

// Red: a warm marimba, a falling fourth.
std::vector<double> BlockRed(int rate) {
  Track t(rate, 2.08, false);
  const std::vector<Partial> marimba = {{1.0, 1.0, 3.2}, {3.93, 0.3, 14.0}, {9.2, 0.08, 40.0}};
  Struck(t, 0.0, NoteHz(81), 1.0, marimba);
  Struck(t, 0.075, NoteHz(76), 0.8, marimba);
  Noise noise(0x5eed0011u);  // the mallet's knock
  for (int64_t i = 0; i < t.At(0.004); ++i) t.Add(i, 0.2 * noise.Next());
  Normalize(t.s, 0.65);
  FadeEnds(t.s, rate, 0.0, 0.03);
  return t.s;
}

// Green: a plucked string (Karplus-Strong), a rising fifth.
void Pluck(Track& t, double at, double hz, double amp, uint32_t seed) {
  const double period = t.rate / hz;
  const auto len = static_cast<size_t>(period) + 2;
  std::vector<double> line(len);
  Noise noise(seed);
  double lp = 0;
  for (double& v : line) {
    lp = 0.5 * lp + 0.5 * noise.Next();  // a softer pick than white noise
    v = lp;
  }
  const double frac = period - std::floor(period);
  const int64_t n0 = t.At(at);
  const auto n = static_cast<int64_t>(t.s.size()) - n0;
  double prev = 0;
  size_t pos = 0;
  for (int64_t i = 0; i < n; ++i) {
    // The delay line is period samples long; the fraction sets the pitch exactly.
    const size_t p1 = (pos + 1) % len;
    const double out = line[pos] * (1 - frac) + line[p1] * frac;
    const double next = 0.996 * 0.5 * (out + prev);
    prev = out;
    line[(pos + static_cast<size_t>(period)) % len] = next;
    pos = p1;
    t.Add(n0 + i, amp * out);
  }
}
std::vector<double> BlockGreen(int rate) {
  Track t(rate, 1.68, false);
  Pluck(t, 0.0, NoteHz(79), 1.0, 0x5eed0021u);
  Pluck(t, 0.09, NoteHz(86), 0.7, 0x5eed0022u);
  for (size_t i = 0; i < t.s.size(); ++i) t.s[i] *= std::exp(-static_cast<double>(i) / rate * 1.2);
  Normalize(t.s, 0.65);
  FadeEnds(t.s, rate, 0.0, 0.03);
  return t.s;
}

// Blue: a glassy FM bell with an inharmonic modulator, and its fifth.
void FmBell(Track& t, double at, double hz, double amp) {
  const int64_t n0 = t.At(at);
  const auto n = static_cast<int64_t>(t.s.size()) - n0;
  for (int64_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / t.rate;
    const double index = 0.4 + 2.6 * std::exp(-x * 3.0);
    const double v = std::sin(kTwoPi * hz * x + index * std::sin(kTwoPi * hz * 1.41 * x));
    t.Add(n0 + i, amp * Attack(x, 0.002) * std::exp(-x * 2.8) * v);
  }
}
std::vector<double> BlockBlue(int rate) {
  Track t(rate, 1.62, false);
  FmBell(t, 0.0, NoteHz(88), 1.0);
  FmBell(t, 0.05, NoteHz(95), 0.45);
  Normalize(t.s, 0.6);
  FadeEnds(t.s, rate, 0.0, 0.03);
  return t.s;
}

// Yellow: a glockenspiel sparkle, three quick notes of a major chord.
std::vector<double> BlockYellow(int rate) {
  Track t(rate, 2.04, false);
  const std::vector<Partial> glock = {{1.0, 1.0, 2.4}, {2.76, 0.35, 6.0}, {5.40, 0.15, 11.0}, {8.93, 0.06, 18.0}};
  Struck(t, 0.0, NoteHz(91), 1.0, glock);
  Struck(t, 0.06, NoteHz(95), 0.8, glock);
  Struck(t, 0.12, NoteHz(98), 0.7, glock);
  Normalize(t.s, 0.6);
  FadeEnds(t.s, rate, 0.0, 0.03);
  return t.s;
}

// A frequency with a whole number of cycles in `seconds`, so a loop of that
// length joins without a step.
double LoopHz(double wanted, double seconds) { return std::round(wanted * seconds) / seconds; }

// The hum that follows the pointer: a soft low tone with a slow beat, built
// from whole cycles of the 1.5 s loop.
std::vector<double> Hum(int rate) {
  const double len = 1.5;
  Track t(rate, len, true);
  const double f = LoopHz(220.0, len), beat = LoopHz(221.33, len), sub = LoopHz(110.0, len);
  for (size_t i = 0; i < t.s.size(); ++i) {
    const double x = static_cast<double>(i) / rate;
    const double tremolo = 1.0 + 0.15 * std::sin(kTwoPi * 2.0 / len * x);
    t.s[i] = tremolo * (std::sin(kTwoPi * f * x) + 0.5 * std::sin(kTwoPi * beat * x) +
                        0.3 * std::sin(kTwoPi * 2 * f * x) + 0.1 * std::sin(kTwoPi * 3 * f * x) +
                        0.4 * std::sin(kTwoPi * sub * x));
  }
  Normalize(t.s, 0.5);
  return t.s;
}

// The column drone: a fifth on G with a slowly breathing upper shimmer. Its
// partials complete whole cycles in the clip's length, and only the last and
// first few milliseconds are faded, so restarting it sounds unbroken.
std::vector<double> Drone(int rate) {
  const double len = 1.98;
  Track t(rate, len, false);
  const double root = LoopHz(98.0, len), fifth = LoopHz(147.0, len);
  for (size_t i = 0; i < t.s.size(); ++i) {
    const double x = static_cast<double>(i) / rate;
    const double breath = 0.5 - 0.5 * std::cos(kTwoPi * x / len);
    double v = 0;
    for (int k = 1; k <= 6; ++k) {
      const double bright = k == 1 ? 1.0 : (0.3 + 0.7 * breath) / k;
      v += bright * (std::sin(kTwoPi * root * k * x) + 0.7 * std::sin(kTwoPi * fifth * k * x));
    }
    v += 0.15 * breath * std::sin(kTwoPi * 4 * fifth * x);
    t.s[i] = v;
  }
  Normalize(t.s, 0.3);  // it sounds for long stretches, under everything else
  FadeEnds(t.s, rate, 0.004, 0.004);
  return t.s;
}

// The new-block chirp: a short upward sweep.
std::vector<double> Chirp(int rate) {
  Track t(rate, 0.07, false);
  double phase = 0;
  const double len = 0.07;
  for (size_t i = 0; i < t.s.size(); ++i) {
    const double x = static_cast<double>(i) / rate;
    phase += kTwoPi * 1300.0 * std::pow(2.0, x / len) / rate;
    const double env = Attack(x, 0.002) * std::pow(1.0 - x / len, 2.0);
    t.s[i] = env * (std::sin(phase) + 0.25 * std::sin(2 * phase));
  }
  Normalize(t.s, 0.45);
  return t.s;
}

// The new-line sound: a quick rising arpeggio over a swish of noise.
std::vector<double> NewLine(int rate) {
  Track t(rate, 0.36, false);
  const std::vector<Partial> bell = {{1.0, 1.0, 9.0}, {2.0, 0.3, 14.0}, {3.0, 0.12, 20.0}};
  const int notes[4] = {72, 76, 79, 84};
  for (int k = 0; k < 4; ++k) Struck(t, 0.045 * k, NoteHz(notes[k]), 0.7 + 0.1 * k, bell);
  Noise noise(0x5eed0031u);
  double lp = 0;
  for (int64_t i = 0; i < t.At(0.25); ++i) {
    const double x = static_cast<double>(i) / rate;
    const double cut = 0.03 + 0.2 * x / 0.25;  // the swish opens up as it goes
    lp += cut * (noise.Next() - lp);
    t.Add(i, 0.3 * lp * std::sin(kPi * x / 0.25));
  }
  Normalize(t.s, 0.6);
  FadeEnds(t.s, rate, 0.0, 0.04);
  return t.s;
}

// ------------------------------------------------------------------ encoding

bool Append(std::vector<uint8_t>& out, const ogg_page& page) {
  out.insert(out.end(), page.header, page.header + page.header_len);
  out.insert(out.end(), page.body, page.body + page.body_len);
  return true;
}

// Mono Ogg Vorbis at the given quality; empty when the encoder refuses.
std::vector<uint8_t> Encode(const std::vector<double>& pcm, int rate, float quality, int serial) {
  std::vector<uint8_t> out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, 1, rate, quality) != 0) {
    vorbis_info_clear(&vi);
    return out;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_comment_add_tag(&vc, "TITLE", "Cylindrix");
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, serial);

  ogg_packet header, comments, codebooks;
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &codebooks);
  ogg_page page;
  while (ogg_stream_flush(&os, &page)) Append(out, page);

  size_t pos = 0;
  for (bool done = false; !done;) {
    const size_t n = std::min<size_t>(1024, pcm.size() - pos);
    if (n == 0) {
      vorbis_analysis_wrote(&vd, 0);  // end of stream
      done = true;
    } else {
      float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      for (size_t i = 0; i < n; ++i) buffer[0][i] = static_cast<float>(pcm[pos + i]);
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
      pos += n;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        while (ogg_stream_pageout(&os, &page)) Append(out, page);
      }
    }
  }
  while (ogg_stream_flush(&os, &page)) Append(out, page);

  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

// ------------------------------------------------------------------- output

struct Clip {
  const char* name;    // the resource name, as the game registers it
  const char* file;    // for the optional .ogg copy
  int rate;
  std::vector<double> pcm;
  std::vector<uint8_t> ogg;
};

bool WriteFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

std::string CString(const char* s) {
  std::string out = "\"";
  for (; *s; ++s) {
    if (*s == '\\' || *s == '"') out += '\\';
    out += *s;
  }
  return out + "\"";
}

const char kHeader[] =
    "// built_in_clips.h - generated by tools/make_clips.cpp; do not edit.\n"
    "// The nine sound clips, Ogg Vorbis bytes built into the program, in the\n"
    "// order the game registers and loads them.\n"
    "#pragma once\n\n"
    "#include <cstddef>\n#include <cstdint>\n\n"
    "namespace cylindrix {\n\n"
    "struct BuiltInClip {\n"
    "  const char* name;     // resource name, e.g. \"media\\\\back.ogg\"\n"
    "  const uint8_t* bytes;\n"
    "  size_t size;          // bytes\n"
    "};\n\n"
    "inline constexpr int kBuiltInClipCount = 9;\n"
    "extern const BuiltInClip kBuiltInClips[kBuiltInClipCount];\n\n"
    "}  // namespace cylindrix\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_clips <out.cpp> <out.h> [ogg folder]\n");
    return 2;
  }
  constexpr int kHi = 44100, kMusicRate = 8000;
  std::vector<Clip> clips;
  clips.push_back({"media\\snd_column.ogg", "snd_column.ogg", kHi, Drone(kHi), {}});
  clips.push_back({"media\\snd_newline.ogg", "snd_newline.ogg", kHi, NewLine(kHi), {}});
  clips.push_back({"media\\snd_newblock.ogg", "snd_newblock.ogg", kHi, Chirp(kHi), {}});
  clips.push_back({"media\\back.ogg", "back.ogg", kMusicRate, Music(kMusicRate, 114.66), {}});
  clips.push_back({"media\\block1.ogg", "block1.ogg", kHi, BlockRed(kHi), {}});
  clips.push_back({"media\\block2.ogg", "block2.ogg", kHi, BlockGreen(kHi), {}});
  clips.push_back({"media\\block3.ogg", "block3.ogg", kHi, BlockBlue(kHi), {}});
  clips.push_back({"media\\block4.ogg", "block4.ogg", kHi, BlockYellow(kHi), {}});
  clips.push_back({"media\\cursor.ogg", "cursor.ogg", kHi, Hum(kHi), {}});

  std::string cpp =
      "// built_in_clips.cpp - generated by tools/make_clips.cpp; do not edit.\n"
      "#include \"built_in_clips.h\"\n\nnamespace cylindrix {\nnamespace {\n\n";
  int serial = 0x43594c00;  // fixed stream serials keep the output identical run to run
  for (size_t c = 0; c < clips.size(); ++c) {
    Clip& clip = clips[c];
    clip.ogg = Encode(clip.pcm, clip.rate, clip.rate == kMusicRate ? 0.3f : 0.35f, serial++);
    if (clip.ogg.empty()) {
      std::fprintf(stderr, "make_clips: the encoder refused %s\n", clip.file);
      return 1;
    }
    if (argc > 3) {
      const std::string bytes(clip.ogg.begin(), clip.ogg.end());
      if (!WriteFile(std::string(argv[3]) + "/" + clip.file, bytes)) {
        std::fprintf(stderr, "make_clips: cannot write %s/%s\n", argv[3], clip.file);
        return 1;
      }
    }
    cpp += "const uint8_t kClip" + std::to_string(c) + "[] = {";
    for (size_t i = 0; i < clip.ogg.size(); ++i) {
      if (i % 24 == 0) cpp += "\n";
      cpp += std::to_string(clip.ogg[i]) + ",";
    }
    cpp += "\n};\n\n";
  }
  cpp += "}  // namespace\n\nconst BuiltInClip kBuiltInClips[kBuiltInClipCount] = {\n";
  for (size_t c = 0; c < clips.size(); ++c)
    cpp += "    {" + CString(clips[c].name) + ", kClip" + std::to_string(c) + ", sizeof kClip" +
           std::to_string(c) + "},\n";
  cpp += "};\n\n}  // namespace cylindrix\n";

  if (!WriteFile(argv[1], cpp) || !WriteFile(argv[2], kHeader)) {
    std::fprintf(stderr, "make_clips: cannot write the generated sources\n");
    return 1;
  }
  return 0;
}
