/*
 * Builds small S3M songs in memory and boils a machine trace down to what the engine tests
 * compare. A song holds one pattern and one looped square wave, ready to be loaded by the test
 * rig. The trace side replays the port writes in order to recover which voice and register each
 * data write went to, or lists when a vector was entered.
 */
#include "tests/engine/engine_fixture.h"

#include "platform/platform.h"
#include "player/engine/state.h"
#include "player/player.h"
#include "player/state.h"

namespace enginetest {

s3m::Instrument LoopedSample(uint32_t length, uint32_t rate, uint8_t volume) {
  s3m::Instrument in;
  in.name = "square";
  in.data.resize(length);
  for (uint32_t i = 0; i < length; ++i) in.data[i] = (i / 16) % 2 ? 0xC0 : 0x40;
  in.loop = true;
  in.loopStart = 0;
  in.loopEnd = length;
  in.volume = volume;
  in.c2Rate = rate;
  return in;
}

s3m::Module OnePatternSong(int channels, const std::vector<std::vector<s3m::Cell>>& rows) {
  s3m::Module m(channels);
  m.name = "engine test";
  m.orders = {0};
  m.instruments.push_back(LoopedSample());
  s3m::Pattern p;
  p.rows = rows;
  m.patterns.push_back(p);
  return m;
}

std::vector<CardWrite> CardWrites(const std::vector<vpc::TraceRecord>& records, uint16_t base) {
  std::vector<CardWrite> out;
  // The card keeps its selected voice and register between writes, so both carry over from record
  // to record. A slice that begins after a selection reports voice 0 and register 0 until the next
  // one.
  uint8_t voice = 0;
  uint8_t reg = 0;
  for (const vpc::TraceRecord& r : records) {
    if (r.kind == vpc::TraceKind::Out8 && r.port == base + 0x102) voice = static_cast<uint8_t>(r.value);
    if (r.kind == vpc::TraceKind::Out8 && r.port == base + 0x103) reg = static_cast<uint8_t>(r.value);
    // Byte data goes to the high data port and word data to the port below it.
    if (r.kind == vpc::TraceKind::Out8 && r.port == base + 0x105)
      out.push_back(CardWrite{r.time, voice, reg, static_cast<uint16_t>(r.value), false});
    if (r.kind == vpc::TraceKind::Out16 && r.port == base + 0x104)
      out.push_back(CardWrite{r.time, voice, reg, static_cast<uint16_t>(r.value), true});
  }
  return out;
}

std::vector<vpc::Nanos> InterruptTimes(const std::vector<vpc::TraceRecord>& records, uint8_t vector) {
  std::vector<vpc::Nanos> out;
  for (const vpc::TraceRecord& r : records)
    if (r.kind == vpc::TraceKind::InterruptEnter && r.port == vector) out.push_back(r.time);
  return out;
}

}  // namespace enginetest
