#include "tests/fuzz/rig.h"

#include <cstdio>
#include <cstdlib>

#include "player/device/card.h"
#include "player/device/upload.h"
#include "player/loading/effect_codes.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"

namespace fuzz {

namespace {

constexpr const char* kFileName = "FUZZ.MOD";

}  // namespace

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

vpc::Machine& SharedMachine() {
  static vpc::Machine* machine = [] {
    vpc::MachineConfig config;
    config.gusBases = {kCardBase};
    config.dosDirectory = "/nonexistent-dos-directory";
    config.lowPass = true;
    // Transfers end within microseconds, in few steps, so that a reader's
    // megabyte of samples costs no second of status polls; the player sees
    // DMA that works, as at the card's own rate.
    config.dmaBytesPerSecond = 1e9;
    config.dmaStepUnits = vpc::kMaxDmaStepUnits;
    return new vpc::Machine(config);
  }();
  return *machine;
}

vpc::Machine& Begin(const uint8_t* data, size_t size) {
  vpc::Machine& m = SharedMachine();
  m.PowerOn();
  m.OfferFile(kFileName, std::vector<uint8_t>(data, data + size));
  m.MakeCurrent();
  SelectPlayerState(nullptr);
  ResetPlayer();
  SetCardBase(kCardBase);
  SetCardIrq(kCardIrq);
  SetCardDma(kCardDma);
  return m;
}

bool UploadsByDma(const uint8_t* data, size_t size) {
  if ((size & 63) != 0) return true;
  Begin(data, size);
  LoadInput(true);
  uint32_t used = 0;
  for (uint32_t bank : player->SongHeader.cardBankUsed) used += bank;
  FreeModule();
  return used > kPioCardBytes;
}

uint8_t LoadInput(bool useDma) {
  static const uint8_t kName[] = {8, 'F', 'U', 'Z', 'Z', '.', 'M', 'O', 'D'};
  return LoadModule(kName, 0, useDma ? 1 : 0);
}

Range InstrumentBlock() {
  const SongHeaderRecord& s = player->SongHeader;
  if (s.instrumentCount == 0 || s.instrumentTable[0].segment == 0) return {};
  return Range{static_cast<uint32_t>(s.instrumentTable[0].segment) << 4, s.instrumentBytes};
}

Range PatternBlock() {
  const uint16_t block = player->patternBlock;
  if (block == 0) return {};
  return Range{static_cast<uint32_t>(block) << 4, player->SongHeader.patternBytes};
}

namespace {

// One packed row from `pos`; returns the position after its row end.
uint32_t WalkRow(const uint8_t* memory, const Range& block, uint32_t pos) {
  for (;;) {
    Check(block.Holds(pos), "packed pattern runs past its block");
    const uint8_t lead = memory[pos++];
    if (lead == 0) return pos;
    if (lead == kPackUpperChannels) continue;
    Check((lead & kPackCellFlags) != 0, "packed cell without content");
    if (lead & kPackNoteInstrument) pos += 2;
    if (lead & kPackEffect) {
      Check(block.Holds(pos), "effect byte past the block");
      const uint8_t e = memory[pos++];
      const uint8_t code = e & kPackEffectMask;
      Check(code < kFxFirstUnused || code == kNoEffect, "unknown effect code");
      if (e & kPackParameter) ++pos;
    }
    if (lead & kPackVolume) ++pos;
  }
}

}  // namespace

void CheckSong() {
  const SongHeaderRecord& s = player->SongHeader;
  const uint8_t* memory = LinearToHost(0);
  Check(s.usedChannels <= (s.formatCode == kFormatIt ? kMaxSongChannels : kMaxChannels), "usedChannels above the limit");
  Check(s.songLength <= kMaxOrders, "songLength above 256");
  Check(s.instrumentCount <= kMaxInstruments, "instrumentCount above 128");
  Check(s.patternCount <= kMaxPatterns, "patternCount above 256");
  Check(s.songLength == 0 || s.restartOrder < s.songLength, "restart order outside the song");

  const Range patterns = PatternBlock();
  Check(patterns.start + patterns.size <= kTransferLinear, "pattern block reaches the transfer buffer");
  for (uint16_t p = 0; p < s.patternCount; ++p) {
    const FarPtr at = s.patternTable[p];
    if (at.segment == 0) continue;
    Check(at.offset < 16, "pattern pointer not normalised");
    uint32_t pos = FarToLinear(at);
    Check(patterns.Holds(pos), "pattern outside the pattern block");
    const uint32_t start = pos;
    for (int row = 0; row <= s.patternLastRow[p]; ++row) pos = WalkRow(memory, patterns, pos);
    const uint32_t longest = s.formatCode == kFormatIt ? PackedPatternLimit(s.usedChannels) : kMaxPackedPattern;
    Check(pos - start <= longest, "packed pattern longer than its limit");
  }

  const Range instruments = InstrumentBlock();
  Check(instruments.start + instruments.size <= kTransferLinear, "instrument block reaches the transfer buffer");
  uint32_t cardEnd = 0;
  for (int k = 0; k < 4; ++k) {
    Check(s.cardBankUsed[k] <= kCardBankSize, "bank used beyond its size");
    cardEnd += s.cardBankUsed[k];
  }
  Check(cardEnd <= kCardMemorySize, "card memory used beyond the card");
  for (uint16_t i = 0; i < s.instrumentCount; ++i) {
    const FarPtr at = s.instrumentTable[i];
    Check(at.offset < 16, "instrument pointer not normalised");
    InstrumentRecord* r = InstrumentAt(i);
    Check(r != nullptr, "instrument record missing");
    Check(instruments.Holds(FarToLinear(at), InstrumentRecordSize(r)), "instrument record outside its block");
    for (uint8_t j = 0; j < r->sampleCount; ++j) {
      const SampleHeader& h = SamplesOf(r)[j];
      if (h.sampleEnd == 0) continue;
      const uint32_t spare = h.is16Bit == 1 ? 2 : 1;
      Check(h.cardAddress < kCardMemorySize && h.sampleEnd + spare <= kCardMemorySize - h.cardAddress,
            "sample beyond the card");
      Check(h.loopType <= kLoopBidirectional, "unknown loop type");
      if (h.is16Bit == 1) {
        Check((h.cardAddress & 1) == 0, "16-bit sample at an odd address");
        Check(h.cardAddress >> 18 == (h.cardAddress + h.sampleEnd + 1) >> 18, "16-bit sample across a bank");
      }
    }
  }
}

}  // namespace fuzz
