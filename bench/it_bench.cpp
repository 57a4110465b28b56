// IT songs: the time to load a large one (about 1.5 MB: 24 channels, 64
// patterns of 128 rows, 32 instruments over 48 samples, half of them
// compressed in one variant or the other), by programmed I/O and by DMA, in
// wall time and in virtual time (counter virtual_ms); and the time to render
// 30 seconds of it with halvex-play against the same render by a peer
// player (openmpt123), in one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/play/play.h"
#include "machine/machine.h"
#include "player/player.h"
#include "tools/it/it_writer.h"

namespace {

std::vector<uint8_t> BigModule() {
  it::Module m;
  m.name = "it benchmark";
  m.flags = 0x01 | 0x04 | 0x08;
  for (int i = 0; i < 96; ++i) m.orders.push_back(static_cast<uint8_t>(i % 64));
  const it::Compression codings[] = {it::Compression::kNone, it::Compression::kBlocks,
                                     it::Compression::kNone, it::Compression::kBlocksDoubleDelta};
  for (int k = 0; k < 48; ++k) {
    it::Sample s;
    s.sixteenBit = k % 2 == 1;
    s.compression = codings[k % 4];
    s.data.resize(s.sixteenBit ? 9000 : 18000);
    for (size_t j = 0; j < s.data.size(); ++j) {
      const double phase = static_cast<double>(j) * (k + 3) / 97.0;
      const int wave = static_cast<int>((phase - static_cast<int>(phase)) * 2 * 100) - 100;
      s.data[j] = static_cast<int16_t>(s.sixteenBit ? wave * 300 : wave);
    }
    s.loop = k % 3 != 0;
    s.loopStart = 100;
    s.loopEnd = static_cast<uint32_t>(s.data.size() - 100);
    m.samples.push_back(s);
  }
  for (int i = 0; i < 32; ++i) {
    it::Instrument ins;
    ins.newNoteAction = static_cast<uint8_t>(i % 4);
    ins.fadeout = 64;
    ins.keyboard.resize(120);
    for (int key = 0; key < 120; ++key) {
      ins.keyboard[static_cast<size_t>(key)] = {static_cast<uint8_t>(key),
                                                static_cast<uint8_t>(1 + (i + (key < 60 ? 0 : 16)) % 48)};
    }
    ins.volumeEnvelope.points = {{0, 0}, {4, 64}, {30, 40}, {90, 0}};
    ins.volumeEnvelope.flags = it::kEnvelopeOn | it::kEnvelopeSustain;
    ins.volumeEnvelope.sustainStart = ins.volumeEnvelope.sustainEnd = 2;
    m.instruments.push_back(ins);
  }
  for (int p = 0; p < 64; ++p) {
    it::Pattern pat;
    pat.rows = 128;
    pat.cells.resize(128);
    for (int r = 0; r < 128; ++r) {
      for (int c = (r + p) % 3; c < 24; c += 3) {
        pat.cells[static_cast<size_t>(r)].push_back(
            it::Cell{c, static_cast<uint8_t>(36 + (r * 7 + c) % 48), static_cast<uint8_t>(1 + (r + c) % 32),
                     static_cast<uint8_t>(r % 2 ? r % 65 : 85 + r % 10), static_cast<uint8_t>(1 + "DEHJKQRSX"[c % 9] - 'A'),
                     static_cast<uint8_t>(r * 5)});
      }
    }
    m.patterns.push_back(pat);
  }
  return it::Write(m);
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
    config.builtinFiles["BIG.IT"] = Module();
    vpc::Machine m(config);
    m.MakeCurrent();
    ResetPlayer();
    SetCardBase(0x220);
    SetCardDma(1);
    SetCardIrq(5);
    vpc::Nanos start = m.Now();
    const uint8_t name[] = {6, 'B', 'I', 'G', '.', 'I', 'T'};
    uint8_t result = LoadModule(name, 0, useDma);
    virtualNs += static_cast<double>(m.Now() - start);
    ++runs;
    if (result != 0) {
      state.SkipWithError(("load failed: " + std::to_string(result)).c_str());
      break;
    }
    FreeModule();
  }
  state.counters["virtual_ms"] = virtualNs / runs / 1e6;
  state.counters["module_kb"] = static_cast<double>(Module().size()) / 1000.0;
}

void BM_LoadItPio(benchmark::State& s) { Load(s, 0); }
void BM_LoadItDma(benchmark::State& s) { Load(s, 1); }

// The song as a file, for the two renders.
const std::string& SongFile() {
  static const std::string path = [] {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "halvex-it-bench";
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "big.it").string();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(Module().data()), static_cast<std::streamsize>(Module().size()));
    return file;
  }();
  return path;
}

constexpr const char* kSeconds = "30";

void BM_RenderItOurs(benchmark::State& state) {
  const std::string out = (std::filesystem::path(SongFile()).parent_path() / "ours.wav").string();
  for (auto _ : state) {
    if (hx::HalvexPlayMain({"--exact", "--force", "--seconds", kSeconds, "--render", out, SongFile()}) != 0) {
      state.SkipWithError("halvex-play failed");
      break;
    }
  }
}

void BM_RenderItPeer(benchmark::State& state) {
  if (std::system("command -v openmpt123 >/dev/null 2>&1") != 0) {
    state.SkipWithError("openmpt123 is not installed");
    return;
  }
  const std::string out = (std::filesystem::path(SongFile()).parent_path() / "peer.wav").string();
  const std::string command = std::string("openmpt123 --batch -q --force --no-float --samplerate 44100 --end-time ") +
                              kSeconds + " -o '" + out + "' '" + SongFile() + "' >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("openmpt123 failed");
      break;
    }
  }
}

BENCHMARK(BM_LoadItPio)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadItDma)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderItOurs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RenderItPeer)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
