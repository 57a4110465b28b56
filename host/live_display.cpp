#include "host/live_display.h"

#include <cstdio>

#include "player/player.h"

namespace hx {

namespace {

const char* const NoteNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};

}  // namespace

std::vector<std::string> DisplayLines(const std::string& name, bool paused) {
  std::vector<std::string> lines;
  char buf[160];
  std::snprintf(buf, sizeof buf, " %s%s", name.c_str(), paused ? "   [paused]" : "");
  lines.push_back(buf);
  uint16_t elapsed = GetElapsedSeconds();
  std::snprintf(buf, sizeof buf, " order %3u/%-3u  pattern %3u  row %2u  speed %2u  tempo %3u  volume %2u  %02u:%02u",
                GetCurrentOrder(), GetSongLength(), GetCurrentPattern(), GetCurrentRow(), GetSpeed(), GetTempo(),
                GetMasterVolume(), elapsed / 60, elapsed % 60);
  lines.push_back(buf);
  uint16_t used = GetUsedChannels();
  if (used > 32) used = 32;
  for (uint16_t ch = 0; ch < used; ++ch) {
    uint8_t semitone = GetChannelSemitone(ch);
    uint8_t octave = GetChannelOctave(ch);
    uint16_t instrument = GetChannelInstrument(ch);
    char note[8];
    if (instrument < 0xFF && semitone < 12 && octave < 10)
      std::snprintf(note, sizeof note, "%s%u", NoteNames[semitone], octave);
    else
      std::snprintf(note, sizeof note, "---");
    char ins[8];
    if (instrument < 0xFF) std::snprintf(ins, sizeof ins, "%3u", instrument + 1);
    else std::snprintf(ins, sizeof ins, " --");
    uint8_t effect = GetChannelEffect(ch);
    char fx[8];
    if ((effect & 0x7F) != 0x7F) std::snprintf(fx, sizeof fx, "%02X%02X", effect & 0x7F, GetChannelEffectParam(ch));
    else std::snprintf(fx, sizeof fx, "....");
    int level = GetChannelLevel(ch);
    int bar = level * 32 / 64;
    if (bar > 32) bar = 32;
    char meter[33];
    for (int i = 0; i < 32; ++i) meter[i] = i < bar ? '#' : ' ';
    meter[32] = '\0';
    std::snprintf(buf, sizeof buf, " %2u%c %-4s %s %s |%s|", ch + 1, IsChannelMuted(ch) ? 'm' : ' ', note, ins, fx,
                  meter);
    lines.push_back(buf);
  }
  return lines;
}

LiveDisplay::~LiveDisplay() {
  if (active_ && lines_ > 0) std::fputs("\n", stdout);
  if (active_) std::fflush(stdout);
}

void LiveDisplay::Draw(const std::string& name, bool paused) {
  if (!active_) return;
  std::string out;
  if (lines_ > 0) out += "\x1b[" + std::to_string(lines_) + "A\r";
  std::vector<std::string> lines = DisplayLines(name, paused);
  for (const std::string& line : lines) {
    out += line;
    out += "\x1b[K\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  lines_ = static_cast<int>(lines.size());
}

}  // namespace hx
