// IT cells: stored in the packed patterns in the file's own terms, and
// turned into the player's cells (notes, the volume column and the effects)
// as each row is read, with the memories each channel keeps for them.
#include <cstring>

#include "player/loading/effect_codes.h"
#include "player/loading/it.h"
#include "player/loading/song.h"
#include "player/state.h"

namespace {

constexpr uint8_t Letter(char c) { return static_cast<uint8_t>(c - 'A' + 1); }

// The effects' memories: D, K and L share one; E and F one (G too when the
// song links them); H and U one; the volume column's slides one.
enum Memory : uint8_t {
  kMemVolumeSlide,
  kMemPitchSlide,
  kMemPortamento,
  kMemVibrato,
  kMemTremor,
  kMemArpeggio,
  kMemChannelSlide,
  kMemOffset,
  kMemPanningSlide,
  kMemRetrigger,
  kMemTremolo,
  kMemExtended,
  kMemTempo,
  kMemGlobalSlide,
  kMemPanbrello,
  kMemColumnSlide,
  kMemCount
};
static_assert(kMemCount == kEffectMemorySlots);

inline uint8_t High(uint8_t p) { return static_cast<uint8_t>(p >> 4); }
inline uint8_t Low(uint8_t p) { return static_cast<uint8_t>(p & 0x0F); }

// The channel's memories, or none: the parameters count as written.
using Memories = uint8_t*;

uint8_t Remember(Memories memory, Memory m, uint8_t param) {
  if (memory == nullptr) return param;
  uint8_t& slot = memory[m];
  if (param == 0) return slot;
  slot = param;
  return param;
}

// Each nibble zero takes the nibble last given.
uint8_t RememberNibbles(Memories memory, Memory m, uint8_t param) {
  if (memory == nullptr) return param;
  uint8_t& slot = memory[m];
  const uint8_t x = High(param) != 0 ? High(param) : High(slot);
  const uint8_t y = Low(param) != 0 ? Low(param) : Low(slot);
  slot = static_cast<uint8_t>((x << 4) | y);
  return slot;
}

void SetEffect(Cell* out, uint8_t code, uint8_t param) {
  out->effect = code;
  out->parameter = param;
}

// A volume slide parameter: x0 up, 0y down, xF fine up, Fy fine down;
// anything else does nothing.
void VolumeSlide(uint8_t p, uint8_t coarse, uint8_t fineUp, uint8_t fineDown, Cell* out) {
  const uint8_t x = High(p);
  const uint8_t y = Low(p);
  if (y == 0x0F && x != 0) {
    SetEffect(out, fineUp, x);
  } else if (x == 0x0F && y != 0) {
    SetEffect(out, fineDown, y);
  } else if (x == 0 || y == 0) {
    if (p != 0) SetEffect(out, coarse, p);
  }
}

// E and F: coarse below E0h, extra fine at Ex, fine at Fx.
void PitchSlide(uint8_t p, uint8_t coarse, uint8_t extraFine, uint8_t fine, Cell* out) {
  if (p == 0) return;
  if (p >= 0xF0) {
    SetEffect(out, fine, Low(p));
  } else if (p >= 0xE0) {
    SetEffect(out, extraFine, Low(p));
  } else {
    SetEffect(out, coarse, p);
  }
}

void ConvertExtended(uint8_t p, Cell* out) {
  const uint8_t x = Low(p);
  switch (High(p)) {
    case 0x1: SetEffect(out, kFxGlissando, x); break;
    case 0x3:
      if (x < 4) SetEffect(out, kFxVibratoWaveform, x);
      break;
    case 0x4:
      if (x < 4) SetEffect(out, kFxTremoloWaveform, x);
      break;
    case 0x5:
      if (x < 4) SetEffect(out, kFxPanbrelloWaveform, x);
      break;
    case 0x6:
      if (x != 0) SetEffect(out, kFxFinePatternDelay, x);
      break;
    case 0x7:
      if (x <= kPanningEnvelopeOn) SetEffect(out, kFxPastNote, x);
      break;
    case 0x8: SetEffect(out, kFxSetPanning, static_cast<uint8_t>(x * 0x11)); break;
    case 0x9:
      // Surround has no place on the card: the note plays in the centre.
      if (x == 1) SetEffect(out, kFxSetPanning, 0x80);
      break;
    case 0xA: SetEffect(out, kFxHighOffset, x); break;
    case 0xB: SetEffect(out, kFxPatternLoop, x); break;
    // A cut or delay of 0 ticks acts as one of 1.
    case 0xC: SetEffect(out, kFxNoteCut, x == 0 ? 1 : x); break;
    case 0xD: SetEffect(out, kFxNoteDelay, x == 0 ? 1 : x); break;
    case 0xE: SetEffect(out, kFxPatternDelay, x); break;
    // SFx selects the macro of later Zxx, which the card cannot play.
    default: break;
  }
}

void ConvertEffect(Memories n, uint8_t command, uint8_t p, uint16_t flags, Cell* out) {
  const bool linked = (flags & kItFlagLinkedPortamento) != 0;
  switch (command) {
    case Letter('A'):
      if (p != 0) SetEffect(out, kFxSetSpeed, p);
      break;
    case Letter('B'): SetEffect(out, kFxPositionJump, p); break;
    case Letter('C'): SetEffect(out, kFxPatternBreak, p); break;
    case Letter('D'):
      VolumeSlide(Remember(n, kMemVolumeSlide, p), kFxVolumeSlide, kFxFineVolumeSlideUp, kFxFineVolumeSlideDown,
                  out);
      break;
    case Letter('E'):
      PitchSlide(Remember(n, kMemPitchSlide, p), kFxPortamentoDown, kFxExtraFinePortamentoDown,
                 kFxFinePortamentoDown, out);
      break;
    case Letter('F'):
      PitchSlide(Remember(n, kMemPitchSlide, p), kFxPortamentoUp, kFxExtraFinePortamentoUp, kFxFinePortamentoUp,
                 out);
      break;
    case Letter('G'):
      SetEffect(out, kFxTonePortamento, Remember(n, linked ? kMemPitchSlide : kMemPortamento, p));
      break;
    case Letter('H'): SetEffect(out, kFxVibrato, RememberNibbles(n, kMemVibrato, p)); break;
    case Letter('I'): {
      uint8_t t = Remember(n, kMemTremor, p);
      // x and y are the ticks on and off (0 as 1), with the old effects one
      // more of each.
      if ((flags & kItFlagOldEffects) != 0) {
        const uint8_t on = static_cast<uint8_t>(High(t) == 0x0F ? 0x0F : High(t) + 1);
        const uint8_t off = static_cast<uint8_t>(Low(t) == 0x0F ? 0x0F : Low(t) + 1);
        t = static_cast<uint8_t>((on << 4) | off);
      }
      SetEffect(out, kFxTremor, t);
      break;
    }
    case Letter('J'): {
      // Jxy plays x semitones up on the tick after the row's, y on the one
      // after; the player's arpeggio takes the low nibble first.
      const uint8_t t = Remember(n, kMemArpeggio, p);
      SetEffect(out, kFxArpeggio, static_cast<uint8_t>((Low(t) << 4) | High(t)));
      break;
    }
    case Letter('K'):
    case Letter('L'): {
      const bool vibrato = command == Letter('K');
      const uint8_t slide = Remember(n, kMemVolumeSlide, p);
      if (High(slide) == 0 || Low(slide) == 0) {
        SetEffect(out, vibrato ? kFxVibratoVolumeSlide : kFxTonePortamentoVolumeSlide, slide);
        break;
      }
      // A fine slide: the vibrato or the portamento goes on as it was, and
      // the slide takes the volume column's fine slide (unless the cell
      // has a volume of its own there).
      SetEffect(out, vibrato ? kFxVibrato : kFxTonePortamento, 0);
      if (Low(slide) == 0x0F) {
        out->volume = static_cast<uint8_t>(0x80 | High(slide));
      } else if (High(slide) == 0x0F) {
        out->volume = static_cast<uint8_t>(0x70 | Low(slide));
      }
      break;
    }
    case Letter('M'): SetEffect(out, kFxSetChannelVolume, p > 64 ? 64 : p); break;
    case Letter('N'): {
      const uint8_t slide = Remember(n, kMemChannelSlide, p);
      if (slide != 0) SetEffect(out, kFxChannelVolumeSlide, slide);
      break;
    }
    case Letter('O'): SetEffect(out, kFxSampleOffset, Remember(n, kMemOffset, p)); break;
    case Letter('P'): {
      const uint8_t slide = Remember(n, kMemPanningSlide, p);
      if (slide != 0) SetEffect(out, kFxWidePanningSlide, slide);
      break;
    }
    case Letter('Q'): SetEffect(out, kFxRetrigger, Remember(n, kMemRetrigger, p)); break;
    case Letter('R'): SetEffect(out, kFxTremolo, RememberNibbles(n, kMemTremolo, p)); break;
    case Letter('S'): ConvertExtended(Remember(n, kMemExtended, p), out); break;
    case Letter('T'):
      if (p >= 0x20) {
        SetEffect(out, kFxSetTempo, p);
      } else {
        const uint8_t slide = Remember(n, kMemTempo, p);
        if (Low(slide) != 0 && High(slide) <= 1) SetEffect(out, kFxTempoSlide, slide);
      }
      break;
    case Letter('U'): SetEffect(out, kFxFineVibrato, RememberNibbles(n, kMemVibrato, p)); break;
    case Letter('V'): SetEffect(out, kFxSetGlobalVolume, static_cast<uint8_t>((p > 128 ? 128 : p) / 2)); break;
    case Letter('W'): {
      const uint8_t slide = Remember(n, kMemGlobalSlide, p);
      if (slide != 0 && (High(slide) == 0 || Low(slide) == 0)) {
        SetEffect(out, kFxGlobalVolumeSlide, slide);
      } else if (slide != 0) {
        SetEffect(out, kFxFineGlobalVolumeSlide, slide);
      }
      break;
    }
    case Letter('X'): SetEffect(out, kFxSetPanning, p); break;
    case Letter('Y'): SetEffect(out, kFxPanbrello, RememberNibbles(n, kMemPanbrello, p)); break;
    default: break;
  }
}

// The volume column: 0..64 volume, 65..74 fine up, 75..84 fine down, 85..94
// slide up, 95..104 slide down, 105..114 pitch down, 115..124 pitch up,
// 128..192 panning, 193..202 portamento, 203..212 vibrato depth. Pitch
// slides, panning and portamento go to the effect column when it is free.
constexpr uint8_t kPortamentoSpeeds[10] = {0x00, 0x01, 0x04, 0x08, 0x10, 0x20, 0x40, 0x60, 0x80, 0xFF};

void ConvertVolume(Memories n, uint8_t v, Cell* out) {
  auto slide = [&](uint8_t base, uint8_t column) {
    uint8_t y = static_cast<uint8_t>(v - base);
    y = static_cast<uint8_t>(Remember(n, kMemColumnSlide, y) & 0x0F);
    if (y != 0) out->volume = static_cast<uint8_t>(column | y);
  };
  const bool effectFree = out->effect == kNoEffect;
  if (v <= 64) {
    out->volume = v;
  } else if (v <= 74) {
    slide(65, 0x80);
  } else if (v <= 84) {
    slide(75, 0x70);
  } else if (v <= 94) {
    slide(85, 0x60);
  } else if (v <= 104) {
    slide(95, 0x50);
  } else if (v <= 124) {
    const uint8_t y = static_cast<uint8_t>(v <= 114 ? v - 105 : v - 115);
    const uint8_t speed = static_cast<uint8_t>(Remember(n, kMemPitchSlide, static_cast<uint8_t>(y * 4)));
    if (effectFree && speed != 0 && speed < 0xE0) {
      SetEffect(out, v <= 114 ? kFxPortamentoDown : kFxPortamentoUp, speed);
    }
  } else if (v >= 128 && v <= 192) {
    const uint32_t pan = (v - 128u) * 255u / 64u;
    if (effectFree) {
      SetEffect(out, kFxSetPanning, static_cast<uint8_t>(pan));
    } else {
      out->volume = static_cast<uint8_t>(0xB0 | (pan >> 4));
    }
  } else if (v >= 193 && v <= 202) {
    const uint8_t speed = kPortamentoSpeeds[v - 193];
    if (effectFree) {
      SetEffect(out, kFxTonePortamento, speed);
    } else {
      out->volume = static_cast<uint8_t>(0xE0 | ((speed >> 4) != 0 ? (speed >> 4) : 1));
    }
  } else if (v >= 203 && v <= 212) {
    out->volume = static_cast<uint8_t>(0xA0 | (v - 203));
  }
}

// Zxx: a selectable macro below 80h, a fixed one from there on; the card
// has no filter and no MIDI port, so only the count remains.
void CountMacro(int n, uint8_t p) {
  const uint8_t kind = player->itMacroKind[p < 0x80 ? player->itMacro[n] & 0x0F : 16 + (p - 0x80)];
  if (kind == 1) ++player->itUnsupported.filterCommands;
  if (kind == 2) ++player->itUnsupported.midiCommands;
}

}  // namespace

void ClearItEffectMemory() {
  std::memset(player->itLastExtended, 0, sizeof player->itLastExtended);
  std::memset(player->itMacro, 0, sizeof player->itMacro);
}

void StoreItCell(int n, const ItCell& in, const uint8_t* orderMap, Cell* out) {
  *out = kEmptyCell;
  if (n < 0 || n >= kMaxSongChannels) return;
  if (in.note <= kItLastNote) {
    // The tracker's C-5 is the player's C-4; its lowest octave is held at
    // the player's lowest.
    const int octave = in.note / 12 - 1;
    out->note = static_cast<uint8_t>(((octave < 0 ? 0 : octave) << 4) | (in.note % 12));
  } else if (in.note == kItNoteCut) {
    out->note = kItStoredCut;
  } else if (in.note != kItNoNote) {
    out->note = kKeyOff;  // off, and the fades the player takes for offs
  }
  if (in.instrument != 0) out->instrument = static_cast<uint8_t>(in.instrument - 1);
  if (in.command != 0 && in.command <= Letter('Z')) {
    out->effect = in.command;
    // Jumps name the song's orders.
    out->parameter = in.command == Letter('B') ? orderMap[in.param] : in.param;
  }
  if (in.volume != kItNoVolume) out->volume = in.volume;
  // The macros Zxx asks for, with the selections of SFx met before in the
  // file (S00 repeating the last S command).
  if (in.command == Letter('S')) {
    uint8_t p = in.param != 0 ? in.param : player->itLastExtended[n];
    player->itLastExtended[n] = p;
    if (High(p) == 0xF) player->itMacro[n] = Low(p);
  } else if (in.command == Letter('Z')) {
    CountMacro(n, in.param);
  }
}

void ConvertItCell(uint8_t* memory, const Cell& in, uint16_t flags, Cell* out) {
  *out = kEmptyCell;
  out->note = in.note;
  out->instrument = in.instrument;
  // A cut silences the note at once.
  if (in.note == kItStoredCut) {
    out->note = kNoNote;
    out->volume = 0;
  }
  if (in.effect != kNoEffect) ConvertEffect(memory, in.effect, in.parameter, flags, out);
  if (in.volume != kItNoVolume && !(in.note == kItStoredCut && in.volume > 64)) ConvertVolume(memory, in.volume, out);
}
