// Small songs for the library's tests, one of each format, and helpers to
// read a module's whole sound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libhalvex/halvex.h"
#include "tools/mod/mod_writer.h"
#include "tools/s3m/s3m_writer.h"
#include "tools/xm/xm_writer.h"

namespace libtest {

// Two patterns of notes on a looped square, speed 6: about 15 seconds.
inline s3m::Module S3mModule() {
  s3m::Module m(4);
  m.name = "library s3m";
  m.orders = {0, 1, 0, 255};
  s3m::Instrument in;
  in.name = "square lead";
  in.data.resize(2000);
  for (size_t i = 0; i < in.data.size(); ++i) in.data[i] = (i / 16) % 2 ? 0xC0 : 0x40;
  in.loop = true;
  in.loopEnd = 2000;
  m.instruments.push_back(in);
  for (int p = 0; p < 2; ++p) {
    s3m::Pattern pattern;
    pattern.rows.resize(64);
    for (int r = 0; r < 64; r += 4) {
      s3m::Cell c;
      c.channel = (r / 4) % 4;
      c.note = s3m::Note(4 + p, (r / 4) % 12);
      c.instrument = 1;
      c.volume = static_cast<uint8_t>(32 + r / 2);
      pattern.rows[static_cast<size_t>(r)].push_back(c);
    }
    s3m::Cell slide;
    slide.channel = 1;
    slide.command = s3m::Cmd('D');
    slide.info = 0x04;
    pattern.rows[2].push_back(slide);
    m.patterns.push_back(pattern);
  }
  return m;
}

inline std::vector<uint8_t> S3mSong() { return s3m::Write(S3mModule()); }

inline mod::Module ModModule() {
  mod::Module m;
  m.name = "library mod";
  m.orders = {0, 1};
  mod::Sample a;
  a.name = "saw";
  for (int i = 0; i < 600; ++i) a.data.push_back(static_cast<int8_t>((i % 64) * 4 - 128));
  a.loopStart = 0;
  a.loopLength = 600;
  m.samples = {a};
  for (int p = 0; p < 2; ++p) {
    mod::Pattern pattern;
    pattern.rows.resize(64);
    for (int r = 0; r < 64; r += 8)
      pattern.rows[static_cast<size_t>(r)] = {{(r / 8) % 4, mod::Period(1 + p, (r / 8) % 12), 1, 0, 0}};
    m.patterns.push_back(pattern);
  }
  return m;
}

inline std::vector<uint8_t> ModSong() { return mod::Write(ModModule()); }

inline std::vector<uint8_t> XmSong() {
  xm::Module m;
  m.name = "library xm";
  m.tracker = "test writer";
  m.orders = {0, 0};
  xm::Instrument in;
  in.name = "sine-ish";
  in.noteMap.fill(0);
  xm::Sample s;
  s.name = "triangle";
  for (int i = 0; i < 512; ++i) s.data.push_back(static_cast<int16_t>(i < 256 ? i - 128 : 383 - i));
  s.loopType = xm::kLoopForward;
  s.loopLength = 512;
  in.samples.push_back(s);
  m.instruments.push_back(in);
  xm::Pattern p;
  p.cells.resize(64);
  for (int r = 0; r < 64; r += 4) {
    xm::Cell c;
    c.channel = (r / 4) % 4;
    c.note = xm::Note(4, (r / 4) % 12);
    c.instrument = 1;
    p.cells[static_cast<size_t>(r)].push_back(c);
  }
  m.patterns.push_back(p);
  return xm::Write(m);
}

inline halvex_settings Settings(int arithmetic = HALVEX_ARITHMETIC_EXACT) {
  halvex_settings s;
  halvex_settings_init(&s);
  s.arithmetic = arithmetic;
  return s;
}

// The module's whole sound from where it stands, read in pieces of `chunk`.
inline std::vector<int16_t> ReadAll(halvex_module* m, size_t chunk = 4096, int rate = 44100, int channels = 2) {
  std::vector<int16_t> all, buffer(chunk * static_cast<size_t>(channels));
  for (;;) {
    const long n = halvex_read_s16(m, rate, channels, buffer.data(), chunk);
    if (n <= 0) break;
    all.insert(all.end(), buffer.begin(), buffer.begin() + n * channels);
  }
  return all;
}

inline std::vector<int16_t> RenderAlone(const std::vector<uint8_t>& bytes, const halvex_settings& settings) {
  halvex_module* m = nullptr;
  if (halvex_open_memory(bytes.data(), bytes.size(), &settings, &m, nullptr) != HALVEX_OK) return {};
  std::vector<int16_t> all = ReadAll(m);
  halvex_close(m);
  return all;
}

}  // namespace libtest
