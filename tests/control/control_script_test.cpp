// Exact port scripts of the control operations that write the card or change
// several variables: the order of register writes, the settling reads, and
// the service held off from the first change to the last.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "player/device/card.h"
#include "player/engine/tables.h"
#include "player/loading/song.h"
#include "player/state.h"
#include "tests/support/playback_fixture.h"

namespace {

using namespace playertest;

constexpr uint8_t C4 = s3m::Note(4, 0);
// Script tells the card's ports apart only as offsets from this base. With another base, voice and
// register writes would come out as plain "out" words.
constexpr uint16_t kBase = 0x220;

// The trace as short words: "cli", "sti", "v20" (voice select), "r0A=1234"
// (register write, value in hex), "settle" (six reads of the base port),
// "mix=09", anything else as "in"/"out" with its port.
std::vector<std::string> Script(const std::vector<vpc::TraceRecord>& records) {
  std::vector<std::string> out;
  // Selecting a register adds no word of its own. The number is kept here and labels each data
  // write until the next select, so selecting the same register again would not show in a script.
  uint8_t reg = 0;
  int baseReads = 0;
  // Reads of the base port are only counted until another access or the end arrives. Thirteen in a
  // row give "settle", "settle", "reads1", so a wait that is too short or too long breaks the
  // comparison.
  auto flushReads = [&] {
    while (baseReads >= 6) {
      out.push_back("settle");
      baseReads -= 6;
    }
    if (baseReads > 0) out.push_back("reads" + std::to_string(baseReads));
    baseReads = 0;
  };
  char buf[32];
  for (const vpc::TraceRecord& r : records) {
    if (r.kind == vpc::TraceKind::In8 && r.port == kBase) {
      ++baseReads;
      continue;
    }
    flushReads();
    switch (r.kind) {
      case vpc::TraceKind::Cli: out.push_back("cli"); break;
      case vpc::TraceKind::Sti: out.push_back("sti"); break;
      case vpc::TraceKind::Out8:
        if (r.port == kBase + 0x102) {
          out.push_back("v" + std::to_string(r.value));
        } else if (r.port == kBase + 0x103) {
          reg = static_cast<uint8_t>(r.value);
        } else if (r.port == kBase + 0x105) {
          std::snprintf(buf, sizeof buf, "r%02X=%X", reg, r.value);
          out.push_back(buf);
        } else if (r.port == kBase) {
          std::snprintf(buf, sizeof buf, "mix=%02X", r.value);
          out.push_back(buf);
        } else {
          std::snprintf(buf, sizeof buf, "out%X=%X", r.port, r.value);
          out.push_back(buf);
        }
        break;
      case vpc::TraceKind::Out16:
        // Word data here and byte data at offset 0x105 give the same "rNN=" form, so a script does
        // not show the width of a write.
        if (r.port == kBase + 0x104) {
          std::snprintf(buf, sizeof buf, "r%02X=%X", reg, r.value);
        } else {
          std::snprintf(buf, sizeof buf, "out16 %X=%X", r.port, r.value);
        }
        out.push_back(buf);
        break;
      default:
        // Unexpected accesses are kept as words instead of dropped, so a stray port access makes
        // an exact comparison fail.
        std::snprintf(buf, sizeof buf, "k%d:%X", static_cast<int>(r.kind), r.port);
        out.push_back(buf);
        break;
    }
  }
  // Reads at the very end have no later record to flush them.
  flushReads();
  return out;
}

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

class ControlScriptTest : public PlaybackTest {
 protected:
  // The two master volumes differ only in bit 7, the S3M stereo flag: 0xB0 is 0x80 | 0x30.
  s3m::Module Song(bool stereo = true) {
    std::vector<s3m::Pattern> patterns;
    for (int octave : {4, 5}) patterns.push_back(MakePattern({{0, {At(0, s3m::Note(octave, 0), 1), At(1, C4, 1)}}}));
    s3m::Module m = MakeSong(patterns, {0, 1}, 2);
    m.masterVolume = stereo ? 0xB0 : 0x30;
    return m;
  }

  // The operation's trace, taken while playback runs but between interrupts.
  std::vector<std::string> Run(const std::function<void()>& action) {
    // Clearing first leaves only this action's records. Only the trace is reset: changes to the
    // player stay for the next Run in the same test.
    machine->trace().Clear();
    machine->trace().enabled = true;
    action();
    machine->trace().enabled = false;
    return Script(machine->trace().records);
  }
};

TEST_F(ControlScriptTest, PlaySampleProgramsTheVoiceInItsOrderWithTheServiceHeldOff) {
  Play(Song());
  RunToRow(0);
  const SampleHeader* h = SampleAt(0, 0);
  ASSERT_NE(h, nullptr);
  const uint32_t a = h->cardAddress;
  // The header holds the end and loop start as offsets, while the voice registers need places in
  // card memory. The loader chose the address, so the expected words are computed from it.
  const uint32_t end = a + h->sampleEnd;
  const uint32_t loop = a + h->loopStart;
  // C-4 of the 8363 Hz sample: period 1712.
  const std::string freq = Hex(FrequencyOf(1712));
  // The voice is stopped and given time to settle before its position moves, and the start comes
  // last, once bounds, volume and frequency are in place. The control value 8 is the loop bit with
  // both stop bits clear.
  const std::vector<std::string> expected = {
      "cli",
      "v20",
      "r00=3",
      "settle",
      "r0A=" + Hex(VoiceAddressHigh(a)),
      "r0B=" + Hex(VoiceAddressLow(a)),
      "settle",
      "r04=" + Hex(VoiceAddressHigh(end)),
      "r05=" + Hex(VoiceAddressLow(end)),
      "r02=" + Hex(VoiceAddressHigh(loop)),
      "r03=" + Hex(VoiceAddressLow(loop)),
      "r00=3",
      "r0D=3",
      "r09=" + Hex(player->VolumeTable[256]),
      "r01=" + freq,
      "r00=8",
      "settle",
      "sti",
  };
  EXPECT_EQ(Run([] { PlaySample(20, 0, 0, 0, 4); }), expected);
}

TEST_F(ControlScriptTest, SixteenBitSampleAddressesAreTranslatedAfterTheSums) {
  Play(Song());
  StopPlayback();
  SampleHeader* h = SampleAt(0, 0);
  ASSERT_NE(h, nullptr);
  // For 16-bit data the card address is halved within its 256K bank, so 0x4000A becomes 0x40005.
  // The high word is 0x40005 >> 7 = 0x800 and the low word 5 << 9 = 0xA00. The end must be summed
  // first: 0x4000A + 0x100 gives 0x40085 after translation, but adding 0x100 to the translated
  // start would give 0x40105.
  h->cardAddress = 0x4000A;
  h->sampleEnd = 0x100;
  h->loopStart = 0x20;
  h->is16Bit = 1;
  h->loopType = 2;
  const auto script = Run([] { PlaySample(16, 0, 0, 0, 4); });
  // Returns the first word with the prefix, or an empty string that fails the comparison. Register
  // 00 is written several times, so the start value is taken by its place from the end instead.
  auto at = [&](const std::string& reg) {
    for (const std::string& s : script)
      if (s.rfind(reg, 0) == 0) return s;
    return std::string();
  };
  EXPECT_EQ(at("r0A="), "r0A=800");
  EXPECT_EQ(at("r0B="), "r0B=A00");
  EXPECT_EQ(at("r04="), "r04=" + Hex(VoiceAddressHigh(Translate16BitAddress(0x4010A))));
  EXPECT_EQ(at("r05="), "r05=" + Hex(VoiceAddressLow(Translate16BitAddress(0x4010A))));
  EXPECT_EQ(at("r02="), "r02=" + Hex(VoiceAddressHigh(Translate16BitAddress(0x4002A))));
  EXPECT_EQ(at("r03="), "r03=" + Hex(VoiceAddressLow(Translate16BitAddress(0x4002A))));
  ASSERT_GE(script.size(), 3u);
  // The last two words are "settle" and "sti". 0x1C is 0x04 for 16-bit data, 0x08 for looping and
  // 0x10 for both directions.
  EXPECT_EQ(script[script.size() - 3], "r00=1C");  // bidirectional loop, 16-bit data
}

TEST_F(ControlScriptTest, OperationsThatChangeSeveralThingsHoldTheServiceOffAroundAllOfThem) {
  Play(Song());
  RunToRow(0);
  EXPECT_EQ(Run([] { SetSpeed(3); }), (std::vector<std::string>{"cli", "sti"}));
  EXPECT_EQ(Run([] { SetTempo(150); }), (std::vector<std::string>{"cli", "sti"}));
  EXPECT_EQ(Run([] { ResetTempoAndSpeed(); }), (std::vector<std::string>{"cli", "sti"}));
  // The register takes the top four bits of the pan, so 0xC0 is written as 0xC.
  EXPECT_EQ(Run([] { SetChannelPan(1, 0xC0); }), (std::vector<std::string>{"cli", "v1", "r0C=C", "sti"}));
  // Channel 0 left (code 0), channel 1 right (code 2) in the fixture's stereo song.
  const uint8_t left = player->SongHeader.defaultPanning[0];
  const uint8_t right = player->SongHeader.defaultPanning[1];
  ASSERT_EQ(left, 0);
  ASSERT_EQ(right, 2);
  // The separation is applied around the centre 0x80: 0x80 - 0x30 = 0x50 and 0x80 + 0x30 = 0xB0.
  // Channel 1 loses the 0xC0 set above, because its place is worked out again from the song's
  // panning code.
  EXPECT_EQ(Run([] { SetPanSeparation(0x30); }),
            (std::vector<std::string>{"cli", "v0", "r0C=5", "v1", "r0C=B", "sti"}));
  EXPECT_EQ(player->Channels[0].pan, 0x50);
  EXPECT_EQ(player->Channels[1].pan, 0xB0);
  // The jump: every active voice silenced from the top down inside one hold-off.
  std::vector<std::string> jump = {"cli"};
  // The expected list depends on the number of active voices, so it is built from that. Each voice
  // gets a voice stop and a volume ramp stop, with no settling reads.
  for (int v = player->ActiveVoices - 1; v >= 0; --v) {
    std::string voice = std::to_string(v);
    jump.push_back(voice.insert(0, 1, 'v'));
    jump.push_back("r00=3");
    jump.push_back("r0D=3");
  }
  jump.push_back("sti");
  EXPECT_EQ(Run([] { JumpToOrder(1); }), jump);
  // Single variables and the pause's single port write need no hold-off.
  EXPECT_EQ(Run([] { SetChannelMute(1, 1); }), (std::vector<std::string>{}));
  EXPECT_EQ(Run([] { SetGlobalVolume(10); }), (std::vector<std::string>{}));
  // Bit 1 of the mix control switches the line output off, so 0x09 becomes 0x0B. The second call
  // must bring back 0x09 exactly.
  EXPECT_EQ(Run([] { TogglePause(); }), (std::vector<std::string>{"mix=0B"}));
  EXPECT_EQ(Run([] { TogglePause(); }), (std::vector<std::string>{"mix=09"}));
}

}  // namespace
