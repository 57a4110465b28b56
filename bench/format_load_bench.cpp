// Time to load a large module of each format the player reads: an 8-bit and
// a 16-bit S3M of 1.2 MB (900 KB of samples) and a 32-channel MOD of 750 KB,
// uploaded by DMA to the card emulation. Wall time is the benchmark's figure; virtual_ms is what
// the load would take on the PC.
#include <benchmark/benchmark.h>

#include "machine/machine.h"
#include "player/player.h"
#include "tools/mod/mod_writer.h"
#include "tools/s3m/s3m_writer.h"

namespace {

// Fifteen samples of 60000 bytes make the 900 KB, in either width. The order list runs through 64
// positions over 48 patterns, so the first 16 patterns come round twice before the 255 that ends
// an S3M order list.
std::vector<uint8_t> BigS3m(bool sixteenBit) {
  s3m::Module m(16);
  m.name = sixteenBit ? "16-bit load benchmark" : "8-bit load benchmark";
  for (int i = 0; i < 64; ++i) m.orders.push_back(static_cast<uint8_t>(i % 48));
  m.orders.push_back(255);
  for (int i = 0; i < 15; ++i) {
    s3m::Instrument ins;
    ins.sixteenBit = sixteenBit;
    ins.data.resize(60000);
    // The factor i + 3 gives each instrument its own slope, and k >> 7 moves the curve on by one
    // every 128 bytes. For i = 0, byte 0 is 0 but byte 256 is 770, stored as 2, so the data does
    // not simply repeat every 256 bytes.
    for (size_t k = 0; k < ins.data.size(); ++k) ins.data[k] = static_cast<uint8_t>(k * (i + 3) + (k >> 7));
    ins.loop = i % 2 == 1;
    ins.loopStart = 1000;
    // Loop points count samples, not bytes: 60000 bytes hold 30000 16-bit samples, so the end has
    // to stay below that.
    ins.loopEnd = sixteenBit ? 29000 : 59000;
    m.instruments.push_back(ins);
  }
  for (int p = 0; p < 48; ++p) {
    s3m::Pattern pat;
    pat.rows.resize(64);
    for (int r = 0; r < 64; ++r) {
      for (int c = 0; c < 16; ++c) {
        // Every cell of all 16 channels is filled, which leaves no empty rows to pack away.
        // Instruments run from 1 to 15, and channels 10 to 15 use the first six command letters
        // again.
        pat.rows[r].push_back({c, s3m::Note(3 + c % 4, (r + c) % 12), static_cast<uint8_t>(1 + (r + c) % 15),
                               static_cast<uint8_t>(r % 65), s3m::Cmd("ADEGHJKQSX"[c % 10]),
                               static_cast<uint8_t>(r * 3)});
      }
    }
    m.patterns.push_back(pat);
  }
  return s3m::Write(m);
}

// Twenty samples of 20000 bytes and eleven of 2000 give 422000 bytes. Forty patterns of 64 rows,
// 32 channels and 4 bytes a cell add 327680, which makes the 750 KB.
std::vector<uint8_t> BigMod() {
  mod::Module m;
  m.name = "mod load benchmark";
  m.signature = "32CH";
  m.channels = 32;
  for (int i = 0; i < 64; ++i) m.orders.push_back(static_cast<uint8_t>(i % 40));
  for (int i = 0; i < 31; ++i) {
    mod::Sample s;
    s.data.resize(i < 20 ? 20000 : 2000);
    for (size_t k = 0; k < s.data.size(); ++k) s.data[k] = static_cast<int8_t>(k * (i + 3) + (k >> 7));
    s.loopStart = 200;
    // Samples with an odd index loop from 200 to 1200, which fits even the short ones of 2000
    // bytes.
    s.loopLength = i % 2 ? 1000 : 0;
    m.samples.push_back(s);
  }
  for (int p = 0; p < 40; ++p) {
    mod::Pattern pat;
    pat.rows.resize(64);
    for (int r = 0; r < 64; ++r) {
      for (int c = 0; c < 32; ++c) {
        // The last value wraps at a byte: row 52 gives 260, stored as 4.
        pat.rows[r].push_back({c, mod::Period(1 + c % 3, (r + c) % 12), static_cast<uint8_t>(1 + (r + c) % 31),
                               static_cast<uint8_t>((r + c) % 16), static_cast<uint8_t>(r * 5)});
      }
    }
    m.patterns.push_back(pat);
  }
  return mod::Write(m);
}

// Each pass loads into a new machine, so nothing of the last load is left over. The wall time
// therefore includes building the machine and freeing the module, while the virtual time is taken
// around LoadModule alone.
void Load(benchmark::State& state, const std::vector<uint8_t>& file) {
  double virtualNs = 0;
  int runs = 0;
  for (auto _ : state) {
    vpc::MachineConfig config;
    config.gusBases = {0x220};
    config.dosDirectory = "/nonexistent-dos-directory";
    // The S3M images are offered under this name too, so the extension does not tell which format
    // is loaded.
    config.builtinFiles["BIG.MOD"] = file;
    vpc::Machine m(config);
    m.MakeCurrent();
    ResetPlayer();
    SetCardBase(0x220);
    SetCardIrq(5);
    SetCardDma(1);
    vpc::Nanos start = m.Now();
    // A length byte comes first, here 7 for the characters of BIG.MOD; there is no terminating
    // zero.
    const uint8_t name[] = {7, 'B', 'I', 'G', '.', 'M', 'O', 'D'};
    if (LoadModule(name, 0, 1) != 0) state.SkipWithError("load failed");
    virtualNs += static_cast<double>(m.Now() - start);
    ++runs;
    FreeModule();
  }
  state.counters["virtual_ms"] = virtualNs / runs / 1e6;
  state.counters["module_kb"] = static_cast<double>(file.size()) / 1000.0;
}

void BM_LoadS3m8Bit(benchmark::State& s) {
  // Static, because the library may call this function several times while it settles the
  // iteration count; the file is built once, ahead of the timed loop.
  static const std::vector<uint8_t> file = BigS3m(false);
  Load(s, file);
}
void BM_LoadS3m16Bit(benchmark::State& s) {
  static const std::vector<uint8_t> file = BigS3m(true);
  Load(s, file);
}
void BM_LoadMod32Channels(benchmark::State& s) {
  static const std::vector<uint8_t> file = BigMod();
  Load(s, file);
}

BENCHMARK(BM_LoadS3m8Bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadS3m16Bit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadMod32Channels)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
