// The song variables, record access and the row packer.
#include "player/loading/song.h"
#include "player/state.h"

#include <cstring>

void ClearSong() { player->SongHeader = SongHeaderRecord{}; }

void ClearRowBuffer() {
  for (Cell& c : player->RowBuffer) c = kEmptyCell;
}

uint32_t PitchFactorFor(uint32_t c4Rate) { return kPitchFactorBase / (c4Rate == 0 ? 1u : c4Rate); }

InstrumentRecord* InstrumentAt(uint16_t instrument) {
  if (instrument >= player->SongHeader.instrumentCount || instrument >= kMaxInstruments) return nullptr;
  FarPtr p = player->SongHeader.instrumentTable[instrument];
  if (p.segment == 0) return nullptr;
  return reinterpret_cast<InstrumentRecord*>(FarToHost(p));
}

InstrumentExtension* ExtensionOf(InstrumentRecord* record) {
  if (record == nullptr || (record->hasExtension & kRecordExtension) == 0) return nullptr;
  return reinterpret_cast<InstrumentExtension*>(reinterpret_cast<uint8_t*>(record) + sizeof(InstrumentRecord));
}

SampleHeader* SamplesOf(InstrumentRecord* record) {
  if (record == nullptr) return nullptr;
  uint8_t* p = reinterpret_cast<uint8_t*>(record) + sizeof(InstrumentRecord);
  if (record->hasExtension & kRecordExtension) p += sizeof(InstrumentExtension);
  return reinterpret_cast<SampleHeader*>(p);
}

SampleTraits* SampleTraitsOf(InstrumentRecord* record) {
  if (record == nullptr || (record->hasExtension & kRecordSampleTraits) == 0) return nullptr;
  return reinterpret_cast<SampleTraits*>(SamplesOf(record) + record->sampleCount);
}

InstrumentKeyboard* KeyboardOf(InstrumentRecord* record) {
  if (record == nullptr || (record->hasExtension & kRecordKeyboard) == 0) return nullptr;
  uint8_t* p = reinterpret_cast<uint8_t*>(SamplesOf(record) + record->sampleCount);
  if (record->hasExtension & kRecordSampleTraits) p += record->sampleCount * sizeof(SampleTraits);
  return reinterpret_cast<InstrumentKeyboard*>(p);
}

SampleHeader* SampleAt(uint16_t instrument, uint16_t sample) {
  InstrumentRecord* r = InstrumentAt(instrument);
  if (r == nullptr || sample >= r->sampleCount) return nullptr;
  return SamplesOf(r) + sample;
}

uint32_t InstrumentRecordSize(const InstrumentRecord* record) {
  uint32_t size = sizeof(InstrumentRecord);
  if (record->hasExtension & kRecordExtension) size += sizeof(InstrumentExtension);
  size += static_cast<uint32_t>(record->sampleCount) * sizeof(SampleHeader);
  if (record->hasExtension & kRecordSampleTraits) size += static_cast<uint32_t>(record->sampleCount) * sizeof(SampleTraits);
  if (record->hasExtension & kRecordKeyboard) size += sizeof(InstrumentKeyboard);
  return size;
}

namespace {

// Whether a cell holds nothing: its five bytes compared as a word and a byte.
inline bool Unused(const Cell& c) {
  uint32_t head, emptyHead;
  std::memcpy(&head, &c, sizeof head);
  std::memcpy(&emptyHead, &kEmptyCell, sizeof emptyHead);
  return head == emptyHead && c.volume == kNoVolume;
}

// One cell that holds something, packed for channel ch; returns its bytes.
inline uint16_t PackCell(const Cell& c, int ch, uint8_t* out) {
  uint16_t n = 0;
  uint8_t lead = static_cast<uint8_t>(ch & kPackChannelMask);
  if (c.note != kNoNote || c.instrument != kNoInstrument) lead |= kPackNoteInstrument;
  if (c.effect != kNoEffect || c.parameter != 0) lead |= kPackEffect;
  if (c.volume != kNoVolume) lead |= kPackVolume;
  out[n++] = lead;
  if (lead & kPackNoteInstrument) {
    out[n++] = c.note;
    out[n++] = c.instrument;
  }
  if (lead & kPackEffect) {
    uint8_t e = static_cast<uint8_t>(c.effect & kPackEffectMask);
    if (c.parameter != 0) {
      out[n++] = static_cast<uint8_t>(e | kPackParameter);
      out[n++] = c.parameter;
    } else {
      out[n++] = e;
    }
  }
  if (lead & kPackVolume) out[n++] = c.volume;
  return n;
}

}  // namespace

uint16_t PackCells(const Cell* cells, uint8_t* out, int channels) {
  uint16_t n = 0;
  bool upper = false;
  for (int ch = 0; ch < channels; ++ch) {
    if (Unused(cells[ch])) continue;
    if (ch >= kMaxChannels && !upper) {
      out[n++] = kPackUpperChannels;
      upper = true;
    }
    n = static_cast<uint16_t>(n + PackCell(cells[ch], ch, out + n));
  }
  out[n++] = 0;
  return n;
}

namespace {

static_assert(kMaxSongChannels % 8 == 0);
constexpr Cell kEmptyCells[8] = {kEmptyCell, kEmptyCell, kEmptyCell, kEmptyCell,
                                 kEmptyCell, kEmptyCell, kEmptyCell, kEmptyCell};

// One past the last cell of the row buffer that may hold something: the
// empty cells at its end are passed over eight at a time.
int RowCellsEnd() {
  int end = kMaxSongChannels;
  while (end >= 8 && std::memcmp(&player->RowBuffer[end - 8], kEmptyCells, sizeof kEmptyCells) == 0) end -= 8;
  return end;
}

}  // namespace

uint16_t PackRow(FarPtr* writePointer) {
  uint8_t* out = FarToHost(*writePointer);
  // Packs the row and empties its cells again in one pass.
  uint16_t n = 0;
  bool upper = false;
  const int end = RowCellsEnd();
  for (int ch = 0; ch < end; ++ch) {
    Cell& c = player->RowBuffer[ch];
    if (Unused(c)) continue;
    if (ch >= kMaxChannels && !upper) {
      out[n++] = kPackUpperChannels;
      upper = true;
    }
    n = static_cast<uint16_t>(n + PackCell(c, ch, out + n));
    if (player->SongHeader.usedChannels < ch + 1) player->SongHeader.usedChannels = static_cast<uint16_t>(ch + 1);
    c = kEmptyCell;
  }
  out[n++] = 0;
  player->SongHeader.patternBytes += n;
  *writePointer = NormaliseFar(FarPtr{static_cast<uint16_t>(writePointer->offset + n), writePointer->segment});
  return n;
}
