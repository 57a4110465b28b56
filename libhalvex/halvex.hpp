// libhalvex for C++: the C interface's calls on a module that closes itself.
//
//   halvex::Module song = halvex::Module::OpenFile("song.xm");
//   std::vector<int16_t> frames(2 * 4096);
//   while (long n = song.ReadS16(44100, 2, frames.data(), 4096)) ...
//
// Refusals and failures are thrown as halvex::Error, which carries the C
// interface's code and message.
#ifndef LIBHALVEX_HALVEX_HPP
#define LIBHALVEX_HALVEX_HPP

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "libhalvex/halvex.h"

namespace halvex {

class Error : public std::runtime_error {
 public:
  explicit Error(int code) : std::runtime_error(halvex_error_message(code)), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

inline void Check(int code) {
  if (code != HALVEX_OK) throw Error(code);
}

class Settings {
 public:
  Settings() { halvex_settings_init(&s_); }
  halvex_settings& Raw() { return s_; }
  const halvex_settings& Raw() const { return s_; }
  Settings& AsBuilt(bool on = true) {
    s_.arithmetic = on ? HALVEX_ARITHMETIC_AS_BUILT : HALVEX_ARITHMETIC_EXACT;
    return *this;
  }
  Settings& Amplification(int value) {
    s_.amplification = value;
    return *this;
  }
  Settings& StereoSeparation(int value) {
    s_.stereo_separation = value;
    return *this;
  }
  Settings& LowPass(bool on) {
    s_.low_pass = on ? 1 : 0;
    return *this;
  }
  Settings& Loops(int loops) {
    s_.loops = loops;
    return *this;
  }

 private:
  halvex_settings s_;
};

struct Cell {
  std::string note, instrument, volume, effect;
};

class Module {
 public:
  static Module OpenFile(const std::string& path, const Settings& settings = Settings()) {
    halvex_module* m = nullptr;
    Check(halvex_open_file(path.c_str(), &settings.Raw(), &m, nullptr));
    return Module(m);
  }
  static Module OpenMemory(const void* data, size_t size, const Settings& settings = Settings()) {
    halvex_module* m = nullptr;
    Check(halvex_open_memory(data, size, &settings.Raw(), &m, nullptr));
    return Module(m);
  }

  Module(Module&& other) noexcept : m_(std::exchange(other.m_, nullptr)) {}
  Module& operator=(Module&& other) noexcept {
    if (this != &other) {
      halvex_close(m_);
      m_ = std::exchange(other.m_, nullptr);
    }
    return *this;
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  ~Module() { halvex_close(m_); }

  halvex_module* Raw() const { return m_; }

  // Frames read; 0 at the end.
  size_t ReadS16(int rate, int channels, int16_t* buffer, size_t frames) {
    return Count(halvex_read_s16(m_, rate, channels, buffer, frames));
  }
  size_t ReadFloat(int rate, int channels, float* buffer, size_t frames) {
    return Count(halvex_read_float(m_, rate, channels, buffer, frames));
  }

  std::string Title() const { return halvex_title(m_); }
  int Format() const { return halvex_format(m_); }
  std::string FormatName() const { return halvex_format_name(halvex_format(m_)); }
  std::string Tracker() const { return halvex_tracker(m_); }
  std::string Message() const { return halvex_message(m_); }
  int Orders() const { return halvex_order_count(m_); }
  int Patterns() const { return halvex_pattern_count(m_); }
  int PatternsPlayed() const { return halvex_patterns_played(m_); }
  int Channels() const { return halvex_channel_count(m_); }
  int UsedChannels() const { return halvex_used_channels(m_); }
  int Instruments() const { return halvex_instrument_count(m_); }
  std::string InstrumentName(int i) const { return halvex_instrument_name(m_, i); }
  int Samples(int instrument) const { return halvex_sample_count(m_, instrument); }
  std::string SampleName(int instrument, int sample) const { return halvex_sample_name(m_, instrument, sample); }
  uint32_t CardMemory() const { return halvex_card_memory(m_); }
  uint32_t ModuleBytes() const { return halvex_module_bytes(m_); }
  double Duration() { return halvex_duration(m_); }
  double DurationWithin(double seconds) { return halvex_duration_within(m_, seconds); }
  int Subsongs() const { return halvex_subsong_count(m_); }

  halvex_position Position() {
    halvex_position p;
    Check(halvex_get_position(m_, &p));
    return p;
  }
  void SeekSeconds(double seconds) { Check(halvex_seek_seconds(m_, seconds)); }
  void SeekOrder(int order) { Check(halvex_seek_order(m_, order)); }
  void SetLoops(int loops) { Check(halvex_set_loops(m_, loops)); }

  int PatternRows(int pattern) { return halvex_pattern_rows(m_, pattern); }
  Cell PatternCell(int pattern, int row, int channel) {
    halvex_cell c;
    Check(halvex_pattern_cell(m_, pattern, row, channel, &c));
    return Cell{c.note, c.instrument, c.volume, c.effect};
  }
  int Level(int channel) { return halvex_channel_level(m_, channel); }
  int VoicesInUse() { return halvex_voices_in_use(m_); }
  void SetMute(int channel, bool muted) { Check(halvex_set_mute(m_, channel, muted ? 1 : 0)); }
  void SetSolo(int channel) { Check(halvex_set_solo(m_, channel)); }
  bool Muted(int channel) { return halvex_is_muted(m_, channel) != 0; }

 private:
  explicit Module(halvex_module* m) : m_(m) {}
  static size_t Count(long n) {
    if (n < 0) throw Error(static_cast<int>(-n));
    return static_cast<size_t>(n);
  }
  halvex_module* m_;
};

}  // namespace halvex

#endif
