// The playing target: a module that loads is played for a fraction of a
// second of virtual time through the engine and the emulated card (card timer
// or PC timer, as the input's size says), or until it wraps, stops or falls
// silent. After every voice update the target checks that each sounding
// voice plays inside card memory and inside the sample its note was given
// (between updates nothing but the card moves a voice, and the card keeps it
// inside its loop); after every interrupt, that the row lies inside its
// pattern and the order inside the order list, and that the sync counter
// advances. Under the address
// sanitizer all real-mode memory but the song's two blocks (and the BIOS data
// area the clock handler keeps) is poisoned while the song plays, so any read
// of the engine outside the song is reported.
#include <cstring>

#include "machine/gus.h"
#include "player/device/card.h"
#include "player/device/playback.h"
#include "player/engine/service.h"
#include "player/engine/state.h"
#include "player/engine/voices.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"
#include "tests/fuzz/rig.h"
#include "tests/fuzz/targets.h"

#if defined(__SANITIZE_ADDRESS__)
#define HX_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HX_FUZZ_ASAN 1
#endif
#endif
#ifdef HX_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace fuzz {

namespace {

vpc::Nanos playTime = 400'000'000;
bool stopEarly = true;
constexpr vpc::Nanos kSlice = 100'000'000;
constexpr uint32_t kConventionalTop = 0xA0000;
constexpr uint32_t kBiosDataStart = 0x400;
constexpr uint32_t kBiosDataEnd = 0x500;
constexpr uint8_t kVoiceStopped = 0x01;

// Voice address ranges, in the card's address form (16-bit voices address
// words within their bank).
struct VoiceRange {
  uint32_t lo = 0;
  uint32_t hi = 0;
};

struct Watch {
  vpc::Machine* machine = nullptr;
  InterruptVector original{};
  uint8_t vector = 0;
  uint16_t channels = 0;
  VoiceRange range[kCardVoices];  // by card voice, from the note that started it
};
Watch watch;

void Poison(uint8_t* memory, uint32_t from, uint32_t to, bool on) {
#ifdef HX_FUZZ_ASAN
  if (to <= from) return;
  if (on) {
    ASAN_POISON_MEMORY_REGION(memory + from, to - from);
  } else {
    ASAN_UNPOISON_MEMORY_REGION(memory + from, to - from);
  }
#else
  (void)memory, (void)from, (void)to, (void)on;
#endif
}

void FenceSong(bool on) {
  uint8_t* memory = watch.machine->Memory();
  if (!on) {
    Poison(memory, 0, kConventionalTop, false);
    return;
  }
  Poison(memory, 0, kConventionalTop, true);
  Poison(memory, kBiosDataStart, kBiosDataEnd, false);
  for (const Range& r : {InstrumentBlock(), PatternBlock()}) Poison(memory, r.start, r.start + r.size, false);
}

// The range of the sample a channel plays, or an empty range at 0 when it
// has none.
VoiceRange SampleRange(const ChannelState& ch) {
  const SampleHeader* s =
      ch.instrument < player->SongHeader.instrumentCount ? SampleAt(ch.instrument, ch.sampleIndex) : nullptr;
  if (s == nullptr || (ch.startAddress == 0 && ch.endAddress == 0 && ch.loopAddress == 0)) return {};
  uint32_t lo = s->cardAddress;
  uint32_t hi = s->cardAddress + s->sampleEnd;
  if (s->is16Bit == 1) {
    lo = Translate16BitAddress(lo);
    hi = Translate16BitAddress(hi);
  }
  return VoiceRange{lo, hi};
}

void CheckVoice(const vpc::Gus::Voice& v, const VoiceRange& r) {
  const uint32_t position = v.position >> 9;
  const uint32_t loopStart = v.loopStart >> 9;
  const uint32_t loopEnd = v.loopEnd >> 9;
  Check(position < kCardMemorySize && loopStart < kCardMemorySize && loopEnd < kCardMemorySize,
        "voice address outside card memory");
  Check(loopStart >= r.lo && loopStart <= r.hi, "voice loop start outside its sample");
  Check(loopEnd >= r.lo && loopEnd <= r.hi, "voice end outside its sample");
  Check(position >= r.lo && position <= r.hi, "voice position outside its sample");
}

void CheckPosition() {
  const EngineStateRecord& e = player->EngineState;
  const SongHeaderRecord& s = player->SongHeader;
  if (s.songLength == 0) return;
  Check(e.orderIndex < s.songLength, "order outside the order list");
  Check(e.currentRow <= s.patternLastRow[s.orderList[e.orderIndex]], "row outside its pattern");
}

// Runs the player's service, then checks what it left.
void WatchedService(void*) {
  uint8_t request[kChannels];
  uint8_t voice[kChannels];
  for (uint16_t n = 0; n < watch.channels; ++n) {
    request[n] = player->Channels[n].voiceRequest;
    voice[n] = player->Channels[n].voice;
  }
  const uint32_t sync = player->EngineState.SyncCounter;
  watch.machine->CallHandler(watch.original);
  Check(player->EngineState.SyncCounter - sync <= 1, "sync counter jumped");
  CheckPosition();

  // The service writes the voices' addresses on the fifth interrupt after a
  // tick; a voice restarted there takes its channel's sample.
  if (player->EngineState.subTick != 5) return;
  vpc::Gus& gus = *watch.machine->gus();
  for (uint16_t n = 0; n < watch.channels; ++n) {
    if (request[n] != kVoiceNone && voice[n] < kCardVoices) watch.range[voice[n]] = SampleRange(player->Channels[n]);
  }
  for (uint8_t v = 0; v < kCardVoices; ++v) {
    const vpc::Gus::Voice& state = gus.VoiceState(v);
    if ((state.control & kVoiceStopped) == 0) CheckVoice(state, watch.range[v]);
  }
}

// The song plays no more: it wrapped or stopped, or the voices it sounded
// have all gone quiet.
bool SongOver(bool& heard) {
  const bool sounding = CountVoicesInUse() != 0;
  if (player->EngineState.songLoops != 0 || (heard && !sounding)) return true;
  heard = heard || sounding;
  return false;
}

void Play(vpc::Machine& m, bool cardTimer) {
  StartPlayback(0xFF, 0x24, cardTimer ? 1 : 0);
  if (!player->EngineState.installed) return;
  watch.machine = &m;
  watch.channels = EngineChannels();
  for (VoiceRange& r : watch.range) r = VoiceRange{};
  watch.vector = player->CardConfig.cardTimer ? static_cast<uint8_t>(kCardIrq < 8 ? 0x08 + kCardIrq : 0x68 + kCardIrq)
                                              : static_cast<uint8_t>(0x08);
  watch.original = m.Vector(watch.vector);
  Check(watch.original.handler == &ServiceInterrupt, "service not on its vector");
  m.SetVectorEntry(watch.vector, InterruptVector{&WatchedService, nullptr});

  const uint32_t rate = player->EngineState.InterruptRate;
  bool heard = false;
  FenceSong(true);
  for (vpc::Nanos t = 0; t < playTime; t += kSlice) {
    const uint32_t before = player->EngineState.SyncCounter;
    m.Spend(kSlice);
    const uint32_t counted = player->EngineState.SyncCounter - before;
    const uint32_t expected = static_cast<uint32_t>(rate * kSlice / 1'000'000'000);
    Check(counted + 2 >= expected && counted <= expected + 2, "sync counter not advancing with the clock");
    if (stopEarly && SongOver(heard)) break;
  }
  m.SetVectorEntry(watch.vector, watch.original);
  StopPlayback();
  FenceSong(false);
}

}  // namespace

void SetPlayTime(int64_t nanoseconds, bool untilWrapOrSilence) {
  playTime = nanoseconds;
  stopEarly = untilWrapOrSilence;
}

int PlayTarget(const uint8_t* data, size_t size) {
  const bool dma = UploadsByDma(data, size);
  vpc::Machine& m = Begin(data, size);
  const uint16_t before = m.dos().LargestFree();
  const uint8_t result = LoadInput(dma);
  if (result == kLoadOk) Play(m, (size & 4) == 0);
  FreeModule();
  Check(m.dos().OpenFiles() == 0, "file left open");
  Check(m.dos().LargestFree() == before, "memory not given back");
  return 0;
}

}  // namespace fuzz
