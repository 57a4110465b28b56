// The exact port traffic of installing and removing the interrupt service,
// of the head and exit of single interrupts on both time bases, and of a
// voice update.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "player/device/card.h"
#include "player/engine/service.h"
#include "player/engine/state.h"
#include "player/engine/tables.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"
#include "tests/engine/engine_fixture.h"

namespace {

using enginetest::EngineTest;
using enginetest::OnePatternSong;

// Pads with zeros to at least the given width, so 5 at width 2 becomes 05. Longer values are not
// cut.
std::string Hex(uint32_t v, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, v);
  return text;
}

// The records as short lines: "out 322=00", "outw 324=4000", "in 226",
// "cli", "sti", "vec 73", "enter 73", "leave 73".
std::vector<std::string> Script(const std::vector<vpc::TraceRecord>& records) {
  std::vector<std::string> out;
  for (const vpc::TraceRecord& r : records) {
    // Reads show only the port, so a comparison fixes where a read happens but not what it
    // returned. Other kinds of record are left out.
    switch (r.kind) {
      case vpc::TraceKind::Out8: out.push_back("out " + Hex(r.port, 3) + "=" + Hex(r.value, 2)); break;
      case vpc::TraceKind::Out16: out.push_back("outw " + Hex(r.port, 3) + "=" + Hex(r.value, 4)); break;
      case vpc::TraceKind::In8: out.push_back("in " + Hex(r.port, 3)); break;
      case vpc::TraceKind::In16: out.push_back("inw " + Hex(r.port, 3)); break;
      case vpc::TraceKind::Cli: out.push_back("cli"); break;
      case vpc::TraceKind::Sti: out.push_back("sti"); break;
      case vpc::TraceKind::SetVector: out.push_back("vec " + Hex(r.port, 2)); break;
      case vpc::TraceKind::InterruptEnter: out.push_back("enter " + Hex(r.port, 2)); break;
      case vpc::TraceKind::InterruptLeave: out.push_back("leave " + Hex(r.port, 2)); break;
      default: break;
    }
  }
  return out;
}

// One line per record lets a failed comparison of two scripts show up as a line-by-line
// difference.
std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// The script from the first "enter" to its "leave".
std::vector<std::string> FirstInterrupt(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& l : lines) {
    // Searching backwards from position 0 only matches at the start, which makes this a prefix
    // test. Without an entry the result is empty, and without a leave it runs to the last line.
    if (!in && l.rfind("enter ", 0) == 0) in = true;
    if (in) out.push_back(l);
    if (in && l.rfind("leave ", 0) == 0) break;
  }
  return out;
}

class InstallationTrace : public EngineTest {
 protected:
  // Two used channels, panned left and at fixed position 15.
  void LoadTwoChannels() {
    s3m::Cell c;
    // A note on channel 1 is what makes the loader count two used channels.
    c.channel = 1;
    c.note = s3m::Note(4, 0);
    c.instrument = 1;
    ASSERT_EQ(Load(OnePatternSong(2, {{c}})), kLoadOk);
    ASSERT_EQ(player->SongHeader.usedChannels, 2);
    // The panning codes are changed after loading and before the start, since the start turns them
    // into channel positions and card writes.
    player->SongHeader.defaultPanning[0] = kPanLeft;
    player->SongHeader.defaultPanning[1] = 0x2F;
  }
  std::vector<std::string> Traced(void (*what)()) {
    // Old records are dropped first, so the script holds only what the given function did.
    machine->trace().Clear();
    machine->trace().enabled = true;
    what();
    machine->trace().enabled = false;
    return Script(machine->trace().records);
  }
  std::vector<std::string> TracedSpend(vpc::Nanos d) {
    machine->trace().Clear();
    machine->trace().enabled = true;
    machine->Spend(d);
    machine->trace().enabled = false;
    return Script(machine->trace().records);
  }
  static std::vector<std::string> PanWrites() {
    // Register 0C takes the pan position. Code 2F is sent whole and its low four bits give
    // position 15.
    return {"out 322=00", "out 323=0C", "out 325=05", "out 322=01", "out 323=0C", "out 325=2F"};
  }
  static std::vector<std::string> Silence() {
    // Voices are stopped from the highest down, each with its control register first and its
    // volume ramp second.
    return {"out 322=01", "out 323=00", "out 325=03", "out 323=0D", "out 325=03",
            "out 322=00", "out 323=00", "out 325=03", "out 323=0D", "out 325=03"};
  }
};

// The last argument picks the time base, 1 for the card's timer and 0 for the PC's. These wrappers
// take no arguments because the tracing helper accepts only such functions.
void StartCardTimer() { StartPlayback(0xFF, 0x24, 1); }
void StartPcTimer() { StartPlayback(0xFF, 0x24, 0); }
void Stop() { StopPlayback(); }

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(InstallationTrace, CardTimerStartInterruptsAndStop) {
  LoadTwoChannels();
  SetCardIrq(11);
  // The second controller's mask forms the high byte, so bit n stands for line n. Clearing bit 11
  // opens bit 3 of the second controller.
  const uint16_t masks = static_cast<uint16_t>((PortIn8(0xA1) << 8) | PortIn8(0x21));
  const uint16_t open = static_cast<uint16_t>(masks & ~(1u << 11));

  const auto start = Traced(StartCardTimer);
  const auto expectedStart =
      Concat({{"cli"},
              PanWrites(),
              {"in 220", "out 220=49", "out 22B=05", "in 0A1", "in 021", "out 021=" + Hex(open & 0xFF, 2),
               "out 0A1=" + Hex(open >> 8, 2), "vec 73", "out 323=46", "out 325=F6", "out 323=45", "out 325=04",
               "out 228=04", "out 229=01", "sti"}});
  EXPECT_EQ(Joined(start), Joined(expectedStart));

  // A timer interrupt that is not a tick: acknowledged, re-armed, counted.
  const std::vector<std::string> timer = {"enter 73",   "cli",        "in 226",     "out 323=45",
                                          "out 325=00", "out 325=04", "out 323=8F", "in 325",
                                          "out 0A0=20", "out 020=20", "leave 73"};
  // At 1250 interrupts a second the period is 800'000 ns, so this span holds exactly one. The
  // first tick comes much later, so no engine work appears in the script.
  EXPECT_EQ(Joined(FirstInterrupt(TracedSpend(900'000))), Joined(timer));
  EXPECT_EQ(GetSyncCounter(), 1u);

  // An interrupt on the line that is not the timer's: ended, not counted.
  machine->trace().Clear();
  machine->trace().enabled = true;
  machine->pic().Raise(11);
  // The span is far shorter than the timer period, so only the raised interrupt can fall into it.
  machine->Spend(1'000);
  machine->trace().enabled = false;
  const std::vector<std::string> foreign = {"enter 73", "cli",        "in 226",     "out 323=8F",
                                            "in 325",   "out 0A0=20", "out 020=20", "leave 73"};
  EXPECT_EQ(Joined(FirstInterrupt(Script(machine->trace().records))), Joined(foreign));
  EXPECT_EQ(GetSyncCounter(), 1u);

  // Paused: the timer is still acknowledged and re-armed, nothing counts.
  player->EngineState.paused = 1;
  // The script matches the running case, which is why the counter has to be checked as well.
  EXPECT_EQ(Joined(FirstInterrupt(TracedSpend(900'000))), Joined(timer));
  EXPECT_EQ(GetSyncCounter(), 1u);
  player->EngineState.paused = 0;

  // This has to be read before the stop, which writes the saved value back with bit 0 set.
  const uint8_t saved = player->CardConfig.savedMixControl;
  const auto stop = Traced(Stop);
  // The original masks return in full, so a line that was closed before the start is closed again.
  const auto expectedStop =
      Concat({{"cli", "out 220=" + Hex(saved | 1, 2), "in 0A1", "in 021", "out 021=" + Hex(masks & 0xFF, 2),
               "out 0A1=" + Hex(masks >> 8, 2), "vec 73", "out 323=45", "out 325=00", "sti"},
              Silence()});
  EXPECT_EQ(Joined(stop), Joined(expectedStop));
}

TEST_F(InstallationTrace, PcTimerStartInterruptAndStop) {
  LoadTwoChannels();
  SetCardIrq(0);
  const auto start = Traced(StartPcTimer);
  // Divisor 04A9 is 1193, sent low byte first. The PC timer's 1'193'182 Hz divided by it gives
  // about 1000 interrupts a second.
  const auto expectedStart = Concat(
      {{"cli"}, PanWrites(), {"in 220", "out 220=01", "vec 08", "out 043=36", "out 040=A9", "out 040=04", "sti"}});
  EXPECT_EQ(Joined(start), Joined(expectedStart));

  // An interrupt that is not a tick touches the controllers only.
  const std::vector<std::string> plain = {"enter 08", "cli", "out 0A0=20", "out 020=20", "leave 08"};
  EXPECT_EQ(Joined(FirstInterrupt(TracedSpend(1'100'000))), Joined(plain));

  const uint8_t saved = player->CardConfig.savedMixControl;
  const auto stop = Traced(Stop);
  // A divisor of zero counts as 65536, the standard rate of about 18.2 a second.
  const auto expectedStop = Concat(
      {{"cli", "out 220=" + Hex(saved | 1, 2), "out 043=36", "out 040=00", "out 040=00", "vec 08", "sti"}, Silence()});
  EXPECT_EQ(Joined(stop), Joined(expectedStop));
}

void Update() { UpdateVoices(); }

TEST_F(InstallationTrace, VoiceUpdateRestartsOneVoiceAndHoldsTheOther) {
  LoadTwoChannels();
  StartPlayback(0xFF, 0x24, 0);
  // Interrupts stay off from here, so no timer interrupt can change the channels or add its own
  // records to the trace.
  DisableInterrupts();
  for (int n = 0; n < 2; ++n) {
    ChannelState& ch = player->Channels[n];
    ch.instrument = 0;
    ch.sampleIndex = 0;
    // Both channels have the same target level and frequency. They differ only in the request and
    // in the remembered values set below.
    ch.volume = ch.prevVolume = 64;
    ch.outputLevel = 256;
    ch.frequency = 191;
  }
  ChannelState& restart = player->Channels[0];
  restart.startAddress = 0x1234;
  restart.endAddress = 0x2000;
  restart.loopAddress = 0x1300;
  restart.loopMode = 1;
  restart.voiceRequest = kVoiceStart;
  restart.lastOutputLevel = 0;  // ramped down on the interrupt before
  restart.lastBaseFrequency = 0;
  // The remembered level and frequency equal the current ones, which is why this voice gets no new
  // frequency.
  player->Channels[1].lastOutputLevel = 256;
  player->Channels[1].lastBaseFrequency = 191;

  // Groups of six reads of port 220 stand between certain register writes, and the script fixes
  // both their number and their place.
  const std::vector<std::string> settle(6, "in 220");
  // A word register takes two writes: its number to the select port, then the value to the data
  // port.
  auto word = [](uint8_t reg, uint16_t v) {
    return std::vector<std::string>{"out 323=" + Hex(reg, 2), "outw 324=" + Hex(v, 4)};
  };
  const auto expected = Concat({
      {"out 322=00", "out 323=00", "out 325=03"},
      settle,
      word(0x0A, VoiceAddressHigh(0x1234)),
      word(0x0B, VoiceAddressLow(0x1234)),
      settle,
      word(0x04, VoiceAddressHigh(0x2000)),
      word(0x05, VoiceAddressLow(0x2000)),
      word(0x02, VoiceAddressHigh(0x1300)),
      word(0x03, VoiceAddressLow(0x1300)),
      {"out 323=00", "out 325=03"},
      // From silence up to the new level.
      {"out 323=0D", "out 325=03"},
      word(0x07, player->VolumeTable[0] & 0xFF00),
      word(0x08, player->VolumeTable[256] & 0xFF00),
      {"out 323=0D", "out 325=00"},
      word(0x01, 191),
      // The steady voice: its volume set again, its frequency left alone.
      {"out 322=01", "out 323=0D", "out 325=03"},
      word(0x09, player->VolumeTable[256]),
      // Second pass: only the restarted voice starts, in its loop mode.
      {"out 322=00", "out 323=00", "out 325=08"},
      settle,
      {"out 322=01"},
  });
  EXPECT_EQ(Joined(Traced(Update)), Joined(expected));
  // The request is used up, so the next update does not restart the voice, and the frequency is
  // remembered for comparison.
  EXPECT_EQ(restart.voiceRequest, 0);
  EXPECT_EQ(restart.lastFrequency, 191);
}

}  // namespace
