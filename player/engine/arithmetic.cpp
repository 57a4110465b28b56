// The tick increment and the start pan.
#include "player/engine/arithmetic.h"

#include "player/loading/song.h"
#include "player/state.h"

void DefaultPan(uint8_t code, int8_t separation, uint8_t& pan, uint8_t& panRegister) {
  if (code & kPanExplicit) {
    pan = static_cast<uint8_t>((code & 0x0F) * 0x11);
    panRegister = code;
  } else {
    // A signed 8 x 8-bit product in 16 bits.
    const int16_t v = static_cast<int16_t>(static_cast<int8_t>(code - 1) * separation + 0x80);
    pan = static_cast<uint8_t>(v & 0xFF);
    panRegister = static_cast<uint8_t>((static_cast<uint16_t>(v) >> 4) & 0xFF);
  }
}

namespace {
// The output rate whose frames measure a tick in the exact arithmetic.
constexpr uint32_t kTickFrameRate = 44100;
}  // namespace

void ComputeTickIncrement(uint8_t tempo) {
  const uint32_t rate = player->EngineState.InterruptRate != 0 ? player->EngineState.InterruptRate : 1250u;
  if (player->exactMode == 1) {
    // Ticks as the trackers' mixers time them: a beats-per-minute tick is a
    // whole number of output frames, 2.5 / tempo seconds at 44 100 Hz
    // rounded down (tempo 125: 882 frames; 120: 918, not 918.75). The
    // accumulator carries the fraction of an interrupt from tick to tick.
    uint64_t dividend = tempo * 64ull;
    uint64_t divisor = 159ull * rate;
    if (player->SongHeader.bpmTempo == 1) {
      if (tempo == 0) {
        player->EngineState.TickIncrement = 0;
        return;
      }
      dividend = kTickFrameRate;
      divisor = static_cast<uint64_t>(kTickFrameRate * 5u / 2u / tempo) * rate;
    }
    const uint64_t increment = ((dividend << 32) + divisor / 2) / divisor;
    player->EngineState.TickIncrement = static_cast<uint32_t>(increment > 0xFFFFFFFFull ? 0xFFFFFFFFull : increment);
    return;
  }
  const uint32_t q = player->SongHeader.bpmTempo == 1 ? (tempo * 2u) / 5u : (tempo * 64u) / 159u;
  const uint32_t high = (q << 16) / rate;
  const uint32_t remainder = (q << 16) % rate;
  const uint32_t low = (remainder << 16) / rate;
  player->EngineState.TickIncrement = (high << 16) | (low & 0xFFFF);
}
