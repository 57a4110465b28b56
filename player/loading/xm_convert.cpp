// XM pattern data into packed rows with the player's effect codes.
#include <cstring>

#include "player/loading/effect_codes.h"
#include "player/loading/loader.h"
#include "player/loading/s3m.h"
#include "player/loading/song.h"
#include "player/loading/xm.h"
#include "player/player.h"
#include "player/state.h"

namespace {

// XM command numbers: 0-9, then A = 10 .. Z = 35.
constexpr uint8_t Command(char c) { return static_cast<uint8_t>(c >= '0' && c <= '9' ? c - '0' : c - 'A' + 10); }

// XM notes and volume-column bytes.
constexpr uint8_t kXmKeyOff = 97;
constexpr uint8_t kXmVolumeSet = 0x10;  // 10h..50h: volume 0..64
constexpr uint8_t kXmVolumeSetEnd = 0x50;
constexpr uint8_t kXmVolumeCommands = 0x60;    // 60h..FFh: command in the high nibble
constexpr uint8_t kColumnCommandShift = 0x10;  // the player's column commands sit one nibble lower

// Effects that keep a parameter of their own in the tracker.
enum Memory : uint8_t {
  kMemPortaUp,
  kMemPortaDown,
  kMemVolumeSlide,  // A, and the slide halves of 5 and 6
  kMemOffset,
  kMemFinePortaUp,
  kMemFinePortaDown,
  kMemFineVolumeUp,
  kMemFineVolumeDown,
  kMemExtraFineUp,
  kMemExtraFineDown,
  kMemGlobalSlide,
  kMemPanningSlide,
  kMemRetrigger,  // by nibble
  kMemTremolo,    // by nibble
  kMemTremor,
  kMemCount
};
static_assert(kMemCount == kXmMemorySlots);

inline uint8_t High(uint8_t p) { return static_cast<uint8_t>(p >> 4); }
inline uint8_t Low(uint8_t p) { return static_cast<uint8_t>(p & 0x0F); }

uint8_t Remember(int channel, Memory m, uint8_t param) {
  uint8_t& slot = player->xmEffectMemory[channel][m];
  if (param == 0) return slot;
  slot = param;
  return param;
}

// Each nibble zero takes the nibble last given.
uint8_t RememberNibbles(int channel, Memory m, uint8_t param) {
  uint8_t& slot = player->xmEffectMemory[channel][m];
  uint8_t x = High(param) != 0 ? High(param) : High(slot);
  uint8_t y = Low(param) != 0 ? Low(param) : Low(slot);
  slot = static_cast<uint8_t>((x << 4) | y);
  return slot;
}

// A volume slide with both nibbles set slides up.
inline uint8_t SlideUpFirst(uint8_t p) { return High(p) != 0 ? static_cast<uint8_t>(p & 0xF0) : p; }

void SetEffect(Cell* out, uint8_t code, uint8_t param) {
  out->effect = code;
  out->parameter = param;
}

void ConvertExtended(int n, uint8_t param, Cell* out) {
  const uint8_t x = Low(param);
  switch (High(param)) {
    case 0x0: SetEffect(out, kFxFilter, x); break;
    case 0x1: SetEffect(out, kFxFinePortamentoUp, Remember(n, kMemFinePortaUp, x)); break;
    case 0x2: SetEffect(out, kFxFinePortamentoDown, Remember(n, kMemFinePortaDown, x)); break;
    case 0x3: SetEffect(out, kFxGlissando, x); break;
    case 0x4: SetEffect(out, kFxVibratoWaveform, x & 3); break;
    // The tracker's finetune x is (x - 8) sixteenths of a semitone in 1/128
    // steps: eighths of a semitone from -8 to 7, signed in four bits.
    case 0x5: SetEffect(out, kFxSetFinetune, static_cast<uint8_t>((x - 8) & 0x0F)); break;
    case 0x6: SetEffect(out, kFxPatternLoop, x); break;
    case 0x7: SetEffect(out, kFxTremoloWaveform, x & 3); break;
    case 0x8: SetEffect(out, kFxSetPanning, static_cast<uint8_t>(x * 0x11)); break;
    case 0x9:
      // Retrigger every x ticks without a volume change; E90 does nothing.
      if (x != 0) SetEffect(out, kFxRetrigger, x);
      break;
    case 0xA: SetEffect(out, kFxFineVolumeSlideUp, Remember(n, kMemFineVolumeUp, x)); break;
    case 0xB: SetEffect(out, kFxFineVolumeSlideDown, Remember(n, kMemFineVolumeDown, x)); break;
    case 0xC:
      // EC0 cuts on the row's own tick.
      if (x == 0) {
        SetEffect(out, kFxSetVolume, 0);
      } else {
        SetEffect(out, kFxNoteCut, x);
      }
      break;
    case 0xD:
      if (x != 0) SetEffect(out, kFxNoteDelay, x);
      break;
    case 0xE: SetEffect(out, kFxPatternDelay, x); break;
    default: break;
  }
}

void ConvertEffect(int n, uint8_t command, uint8_t p, Cell* out) {
  switch (command) {
    case Command('0'):
      if (p != 0) SetEffect(out, kFxArpeggio, p);
      break;
    case Command('1'): SetEffect(out, kFxPortamentoUp, Remember(n, kMemPortaUp, p)); break;
    case Command('2'): SetEffect(out, kFxPortamentoDown, Remember(n, kMemPortaDown, p)); break;
    case Command('3'): SetEffect(out, kFxTonePortamento, p); break;
    case Command('4'): SetEffect(out, kFxVibrato, p); break;
    case Command('5'):
      SetEffect(out, kFxTonePortamentoVolumeSlide, SlideUpFirst(Remember(n, kMemVolumeSlide, p)));
      break;
    case Command('6'): SetEffect(out, kFxVibratoVolumeSlide, SlideUpFirst(Remember(n, kMemVolumeSlide, p))); break;
    case Command('7'): SetEffect(out, kFxTremolo, RememberNibbles(n, kMemTremolo, p)); break;
    case Command('8'): SetEffect(out, kFxSetPanning, p); break;
    case Command('9'): SetEffect(out, kFxSampleOffset, Remember(n, kMemOffset, p)); break;
    case Command('A'): SetEffect(out, kFxVolumeSlide, SlideUpFirst(Remember(n, kMemVolumeSlide, p))); break;
    case Command('B'): SetEffect(out, kFxPositionJump, player->xmOrderMap[p]); break;
    case Command('C'): SetEffect(out, kFxSetVolume, p > 64 ? 64 : p); break;
    case Command('D'):
      // The row is written as two decimal digits.
      SetEffect(out, kFxPatternBreak, static_cast<uint8_t>(High(p) * 10 + Low(p)));
      break;
    case Command('E'): ConvertExtended(n, p, out); break;
    case Command('F'):
      // F00 does nothing: the song plays on.
      if (p == 0) break;
      if (p < 0x20) {
        SetEffect(out, kFxSetSpeed, p);
      } else {
        SetEffect(out, kFxSetTempo, p);
      }
      break;
    case Command('G'): SetEffect(out, kFxSetGlobalVolume, p > 64 ? 64 : p); break;
    case Command('H'): SetEffect(out, kFxGlobalVolumeSlide, Remember(n, kMemGlobalSlide, p)); break;
    case Command('K'): SetEffect(out, kFxKeyOffAtTick, p); break;
    case Command('L'): SetEffect(out, kFxSetEnvelopePosition, p); break;
    case Command('P'): SetEffect(out, kFxPanningSlide, Remember(n, kMemPanningSlide, p)); break;
    case Command('R'): SetEffect(out, kFxRetrigger, RememberNibbles(n, kMemRetrigger, p)); break;
    case Command('T'): {
      // On for x + 1 ticks, off for y + 1; T00 takes the last ones again.
      p = Remember(n, kMemTremor, p);
      uint8_t on = static_cast<uint8_t>(High(p) + 1 > 15 ? 15 : High(p) + 1);
      uint8_t off = static_cast<uint8_t>(Low(p) + 1 > 15 ? 15 : Low(p) + 1);
      SetEffect(out, kFxTremor, static_cast<uint8_t>((on << 4) | off));
      break;
    }
    case Command('X'):
      if (High(p) == 1) SetEffect(out, kFxExtraFinePortamentoUp, Remember(n, kMemExtraFineUp, Low(p)));
      if (High(p) == 2) SetEffect(out, kFxExtraFinePortamentoDown, Remember(n, kMemExtraFineDown, Low(p)));
      break;
    default: break;
  }
}

uint8_t ConvertVolume(uint8_t v) {
  if (v >= kXmVolumeSet && v <= kXmVolumeSetEnd) return static_cast<uint8_t>(v - kXmVolumeSet);
  if (v >= kXmVolumeCommands) return static_cast<uint8_t>(v - kColumnCommandShift);
  return kNoVolume;
}

}  // namespace

void ClearXmEffectMemory() { std::memset(player->xmEffectMemory, 0, sizeof player->xmEffectMemory); }

void ConvertXmCell(int n, const XmCell& in, Cell* out) {
  *out = kEmptyCell;
  if (in.note >= 1 && in.note <= 96) {
    const int k = in.note - 1;
    out->note = static_cast<uint8_t>(((k / 12) << 4) | (k % 12));
  } else if (in.note == kXmKeyOff) {
    out->note = kKeyOff;
  }
  if (in.instrument != 0) out->instrument = static_cast<uint8_t>(in.instrument - 1);
  out->volume = ConvertVolume(in.volume);
  if (n >= 0 && n < kMaxChannels) ConvertEffect(n, in.effect, in.param, out);
  // K00 beside a note keys the sounding note off: the new one is not played.
  if (out->effect == kFxKeyOffAtTick && out->parameter == 0 && out->note < kKeyOff) {
    out->note = kKeyOff;
    out->effect = kNoEffect;
  }
}

bool ConvertXmPattern(uint16_t length, uint16_t rows, uint16_t channels) {
  const uint8_t* data = TransferBuffer();
  uint32_t pos = 0;
  ClearRowBuffer();
  for (uint16_t r = 0; r < rows; ++r) {
    for (uint16_t c = 0; c < channels && pos < length; ++c) {
      XmCell cell{0, 0, 0, 0, 0};
      uint8_t lead = data[pos];
      uint8_t fields[5] = {0, 0, 0, 0, 0};
      if (lead & 0x80) {
        ++pos;
        for (int k = 0; k < 5; ++k) {
          if ((lead & (1 << k)) == 0) continue;
          if (pos >= length) break;
          fields[k] = data[pos++];
        }
      } else {
        for (int k = 0; k < 5 && pos < length; ++k) fields[k] = data[pos++];
      }
      cell = XmCell{fields[0], fields[1], fields[2], fields[3], fields[4]};
      if (c < kMaxChannels) ConvertXmCell(c, cell, &player->RowBuffer[c]);
    }
    // Only near the block's end is the row measured before it is written.
    if (FarToLinear(player->patternWritePointer) + kMaxPackedRow > player->patternLimit) {
      uint8_t scratch[kMaxPackedRow];
      uint16_t n = PackCells(player->RowBuffer, scratch);
      if (FarToLinear(player->patternWritePointer) + n > player->patternLimit) {
        player->loadError = kLoadOutOfMemory;
        return false;
      }
    }
    PackRow(&player->patternWritePointer);
  }
  return true;
}

void DecodeDelta8(uint8_t* data, uint32_t n, uint8_t* previous) {
  uint8_t old = *previous;
  for (uint32_t i = 0; i < n; ++i) {
    old = static_cast<uint8_t>(old + data[i]);
    data[i] = old;
  }
  *previous = old;
}

void DecodeDelta16(uint8_t* data, uint32_t n, uint16_t* previous) {
  uint16_t old = *previous;
  for (uint32_t i = 0; i + 1 < n; i += 2) {
    old = static_cast<uint16_t>(old + (data[i] | (data[i + 1] << 8)));
    data[i] = static_cast<uint8_t>(old);
    data[i + 1] = static_cast<uint8_t>(old >> 8);
  }
  *previous = old;
}
