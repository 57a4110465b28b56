// S3M pattern data into packed rows with the player's effect codes.
#include "player/loading/loader.h"
#include "player/loading/reader.h"
#include "player/loading/s3m.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"

namespace {

// Commands converted case by case below (the same value as kNoEffect, which
// the switch produces for those it does not know).
constexpr uint8_t kSpecial = 0x7F;

// Internal code by command A..Z.
const uint8_t s3mEffectMap[26] = {
    kFxSetSpeed,                   // A
    kFxPositionJump,               // B
    kSpecial,                      // C pattern break
    kSpecial,                      // D volume slides
    kSpecial,                      // E portamento down
    kSpecial,                      // F portamento up
    kFxTonePortamento,             // G
    kFxVibrato,                    // H
    kFxTremor,                     // I
    kFxArpeggio,                   // J
    kFxVibratoVolumeSlide,         // K
    kFxTonePortamentoVolumeSlide,  // L
    kNoEffect,                     // M
    kNoEffect,                     // N
    kFxSampleOffset,               // O
    kNoEffect,                     // P
    kFxRetrigger,                  // Q
    kFxTremolo,                    // R
    kSpecial,                      // S extended commands
    kFxSetTempo,                   // T
    kFxFineVibrato,                // U
    kFxSetGlobalVolume,            // V
    kNoEffect,                     // W
    kSpecial,                      // X panning
    kNoEffect,                     // Y
    kSpecial,                      // Z panning
};
// Internal code by S subcommand 0..F.
const uint8_t s3mExtendedMap[16] = {
    kFxFilter,           // S0
    kFxGlissando,        // S1
    kFxSetFinetune,      // S2
    kFxVibratoWaveform,  // S3
    kFxTremoloWaveform,  // S4
    kNoEffect,           // S5
    kNoEffect,           // S6
    kNoEffect,           // S7
    kSpecial,            // S8 panning
    kNoEffect,           // S9
    kNoEffect,           // SA
    kFxPatternLoop,      // SB
    kFxNoteCut,          // SC
    kFxNoteDelay,        // SD
    kFxPatternDelay,     // SE
    kFxFunkRepeat,       // SF
};

constexpr uint8_t Letter(char c) { return static_cast<uint8_t>(c - 'A' + 1); }

// E and F: coarse, extra fine or fine by the last parameter.
void Portamento(uint8_t last, uint8_t coarse, uint8_t extraFine, uint8_t fine, Cell* cell) {
  if (last <= 0xDF) {
    cell->effect = coarse;
  } else if (last <= 0xEF) {
    cell->effect = extraFine;
    cell->parameter &= 0x0F;
  } else {
    cell->effect = fine;
    cell->parameter &= 0x0F;
  }
}

void ConvertRow() {
  for (int n = 0; n < kMaxChannels; ++n)
    ConvertCell(n, player->rowCommand[n], player->RowBuffer[n].parameter, &player->RowBuffer[n]);
}

}  // namespace

void ConvertCell(int n, uint8_t command, uint8_t parameter, Cell* cell) {
  cell->parameter = parameter;
  if (parameter != 0) player->lastParameter[n] = parameter;
  if (command == 0 || command > 26) {
    cell->effect = kNoEffect;
    return;
  }
  uint8_t code = s3mEffectMap[command - 1];
  if (code != kSpecial) {
    if (code == kFxVibrato && (parameter & 0x0F) == 0) cell->parameter = 0;
    cell->effect = code;
    return;
  }
  uint8_t last = player->lastParameter[n];
  uint8_t p = parameter;
  switch (command) {
    case Letter('C'):
      cell->parameter = static_cast<uint8_t>((p >> 4) * 10 + (p & 0x0F));
      cell->effect = kFxPatternBreak;
      break;
    case Letter('D'):
      if (last != 0xF0 && last != 0x0F && (last & 0x0F) == 0x0F) {
        cell->parameter = static_cast<uint8_t>(p >> 4);
        cell->effect = kFxFineVolumeSlideUp;
      } else if (last != 0xF0 && last != 0x0F && (last & 0xF0) == 0xF0) {
        cell->parameter = static_cast<uint8_t>(p & 0x0F);
        cell->effect = kFxFineVolumeSlideDown;
      } else {
        if (p & 0x0F) cell->parameter = static_cast<uint8_t>(p & 0x0F);
        cell->effect = kFxVolumeSlide;
      }
      break;
    case Letter('E'):
      Portamento(last, kFxPortamentoDown, kFxExtraFinePortamentoDown, kFxFinePortamentoDown, cell);
      break;
    case Letter('F'): Portamento(last, kFxPortamentoUp, kFxExtraFinePortamentoUp, kFxFinePortamentoUp, cell); break;
    case Letter('S'): {
      if (p == 0) p = last;
      uint8_t sub = static_cast<uint8_t>(p >> 4);
      uint8_t value = static_cast<uint8_t>(p & 0x0F);
      uint8_t ext = s3mExtendedMap[sub];
      if (ext == kFxPatternLoop) value |= kFxLoopSongWide;
      if (sub == 8) {
        value = static_cast<uint8_t>(value * 0x11);
        ext = kFxSetPanning;
      }
      cell->parameter = value;
      cell->effect = ext;
      break;
    }
    case Letter('X'):
      if (p == 0xA4) {
        p = 0x40;
      } else if (p > 0x80) {
        cell->effect = kNoEffect;  // beyond the panning range
        break;
      }
      cell->parameter = static_cast<uint8_t>((static_cast<uint32_t>(p) * 510) / 256);
      cell->effect = kFxSetPanning;
      break;
    case Letter('Z'):
      cell->parameter = static_cast<uint8_t>(p * 0x11);
      cell->effect = kFxSetPanning;
      break;
    default: cell->effect = kNoEffect; break;
  }
}

void ConvertS3MPattern(uint16_t length) {
  const uint8_t* data = TransferBuffer();
  uint32_t pos = 0;
  int rows = 0;
  ClearRowBuffer();
  for (uint8_t& c : player->rowCommand) c = 0;

  auto finishRow = [&]() -> bool {
    ConvertRow();
    if (!PackPatternRow()) return false;
    for (uint8_t& c : player->rowCommand) c = 0;
    ++rows;
    return true;
  };

  bool collected = false;  // cells gathered since the last row end
  while (rows < 64 && pos < length) {
    uint8_t lead = data[pos++];
    if (lead == 0) {
      if (!finishRow()) return;
      collected = false;
      continue;
    }
    uint32_t need = ((lead & 0x20) ? 2u : 0u) + ((lead & 0x40) ? 1u : 0u) + ((lead & 0x80) ? 2u : 0u);
    if (pos + need > length) break;  // the entry is cut off: the data end here
    uint16_t n = player->channelMap[lead & 0x1F];
    if (n == 0xFF || n >= player->SongHeader.channelCount || n >= kMaxChannels) {
      pos += need;
      continue;
    }
    Cell& cell = player->RowBuffer[n];
    if (lead & 0x20) {
      cell.note = data[pos];
      cell.instrument = static_cast<uint8_t>(data[pos + 1] - 1);
      pos += 2;
    }
    if (lead & 0x40) cell.volume = data[pos++];
    if (lead & 0x80) {
      player->rowCommand[n] = data[pos];
      cell.effect = static_cast<uint8_t>((data[pos] - 1) & 0x7F);
      cell.parameter = data[pos + 1];
      pos += 2;
    }
    collected = true;
  }
  // Data that end early: the row being gathered ends there, the rest are empty.
  if (rows < 64 && collected && !finishRow()) return;
  while (rows < 64) {
    if (!finishRow()) return;
  }
}
