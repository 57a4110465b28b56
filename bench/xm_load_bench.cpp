// Time to load a large XM (about 1.4 MB: 24 channels, 64 patterns of 128 rows of 8 notes,
// 32 instruments with 8- and 16-bit samples): programmed I/O and DMA upload,
// in wall time and in virtual time (counter virtual_ms: what the load would
// take on the PC).
#include <benchmark/benchmark.h>

#include <string>

#include "machine/machine.h"
#include "player/loading/song.h"
#include "player/player.h"
#include "player/state.h"
#include "tools/xm/xm_writer.h"

namespace {

// Each instrument holds 14000 8-bit values and 7000 16-bit ones, 14000 bytes apiece, so the 32
// instruments carry 896000 bytes. The rest of the file is mostly its 64 patterns of 128 rows.
std::vector<uint8_t> BigModule() {
  xm::Module m;
  m.name = "xm load benchmark";
  m.channels = 24;
  for (int i = 0; i < 96; ++i) m.orders.push_back(static_cast<uint8_t>(i % 64));
  for (int i = 0; i < 32; ++i) {
    xm::Instrument ins;
    ins.name = "instrument";
    // The lower 48 notes play the 8-bit sample and the upper 48 the 16-bit one, so both are in
    // use.
    for (int n = 0; n < 96; ++n) ins.noteMap[static_cast<size_t>(n)] = n < 48 ? 0 : 1;
    ins.volumeEnvelope = {{{0, 0}, {4, 64}, {30, 40}, {90, 0}}, xm::kEnvelopeOn | xm::kEnvelopeSustain, 2, 0, 0};
    ins.fadeout = 0x200;
    for (int k = 0; k < 2; ++k) {
      xm::Sample s;
      s.sixteenBit = k == 1;
      s.data.resize(k == 1 ? 7000 : 14000);
      for (size_t j = 0; j < s.data.size(); ++j) {
        // Both widths are kept in 16-bit elements. The 8-bit values are cut to -128 to 127 first;
        // the others are multiplied by 97 to spread over the wider range, where they wrap.
        s.data[j] = static_cast<int16_t>(s.sixteenBit ? (j * (i + 3) * 97) : static_cast<int8_t>(j * (i + 3)));
      }
      // Goes through the three XM loop types: none, forward, and back and forth. The two samples
      // of an instrument always get different ones.
      s.loopType = (i + k) % 3;
      s.loopStart = 100;
      // The loop stops 100 values before the end: with 7000 values it runs from 100 to 6900.
      s.loopLength = static_cast<uint32_t>(s.data.size() - 200);
      ins.samples.push_back(s);
    }
    m.instruments.push_back(ins);
  }
  for (int p = 0; p < 64; ++p) {
    xm::Pattern pat;
    pat.rows = 128;
    pat.cells.resize(128);
    for (int r = 0; r < 128; ++r) {
      // Every third channel has a note, and the first one shifts with row and pattern. Row 1 of
      // pattern 0 uses channels 1, 4, 7 and so on up to 22, which leaves gaps between the cells.
      for (int c = (r + p) % 3; c < 24; c += 3) {
        // The volume column alternates between 0x10 and up on odd rows and 0x60 and up on even
        // ones. The effect letter becomes its number, so 'A' gives 10 and 'E' gives 14; the
        // parameter wraps from row 52 on.
        pat.cells[static_cast<size_t>(r)].push_back(
            xm::Cell{c, static_cast<uint8_t>(1 + (r * 7 + c) % 96), static_cast<uint8_t>(1 + (r + c) % 32),
                     static_cast<uint8_t>(r % 2 ? 0x10 + r % 65 : 0x60 + r % 16),
                     static_cast<uint8_t>("0123456789ACE"[c % 13] - (c % 13 < 10 ? '0' : 'A' - 10)),
                     static_cast<uint8_t>(r * 5)});
      }
    }
    m.patterns.push_back(pat);
  }
  return xm::Write(m);
}

const std::vector<uint8_t>& Module() {
  static const std::vector<uint8_t> bytes = BigModule();
  return bytes;
}

void Load(benchmark::State& state, uint8_t useDma) {
  double virtualNs = 0;
  int runs = 0;
  for (auto _ : state) {
    vpc::MachineConfig config;
    config.gusBases = {0x220};
    config.dosDirectory = "/nonexistent-dos-directory";
    config.builtinFiles["BIG.XM"] = Module();
    vpc::Machine m(config);
    m.MakeCurrent();
    // The card settings follow the reset, so that they are the ones in force when the load starts.
    ResetPlayer();
    SetCardBase(0x220);
    SetCardDma(1);
    SetCardIrq(5);
    vpc::Nanos start = m.Now();
    const uint8_t name[] = {6, 'B', 'I', 'G', '.', 'X', 'M'};
    uint8_t result = LoadModule(name, 0, useDma);
    virtualNs += static_cast<double>(m.Now() - start);
    ++runs;
    if (result != 0) {
      // The result is a byte, widened to an int here, so the message shows it as digits. This
      // leaves the loop without the call to FreeModule; the pass has already been counted, so the
      // average below never divides by zero.
      state.SkipWithError(("load failed: " + std::to_string(result)).c_str());
      break;
    }
    FreeModule();
  }
  state.counters["virtual_ms"] = virtualNs / runs / 1e6;
  state.counters["module_kb"] = static_cast<double>(Module().size()) / 1000.0;
}

void BM_LoadXmPio(benchmark::State& s) { Load(s, 0); }
void BM_LoadXmDma(benchmark::State& s) { Load(s, 1); }

BENCHMARK(BM_LoadXmPio)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadXmDma)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
