// Writes the load fuzzer's seed modules into a directory.
#include <cstdio>
#include <string>

#include "tools/s3m/s3m_writer.h"

namespace {

void Save(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = dir + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    return;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::vector<uint8_t> Data(size_t n, int seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed * 31 + i * 3);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];

  s3m::Module basic(4);
  basic.name = "seed";
  basic.orders = {0, 1, 254, 0, 255};
  for (int i = 0; i < 3; ++i) {
    s3m::Instrument ins;
    ins.data = Data(300 + 200 * i, i);
    ins.loop = i == 1;
    ins.loopStart = 20;
    ins.loopEnd = 250;
    basic.instruments.push_back(ins);
  }
  s3m::Pattern p;
  p.rows.resize(64);
  const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int r = 0; r < 26; ++r) {
    p.rows[r] = {{r % 4, s3m::Note(4, r % 12), static_cast<uint8_t>(1 + r % 3), static_cast<uint8_t>(r * 2),
                  s3m::Cmd(letters[r]), static_cast<uint8_t>(r * 9)}};
  }
  basic.patterns.push_back(p);
  basic.patterns.push_back(s3m::Pattern{});
  Save(dir, "basic.s3m", s3m::Write(basic));

  s3m::Module panned = basic;
  panned.writePanning = true;
  panned.masterVolume = 0x30;
  panned.initialTempo = 20;
  Save(dir, "panned.s3m", s3m::Write(panned));

  s3m::Module wide(32);
  wide.orders = {0, 255};
  s3m::Instrument one;
  one.data = Data(64, 7);
  wide.instruments.push_back(one);
  s3m::Pattern full;
  full.rows.resize(4);
  for (int c = 0; c < 32; ++c) full.rows[0].push_back({c, s3m::Note(5, 0), 1, 40, s3m::Cmd('S'), 0xB1});
  wide.patterns.push_back(full);
  Save(dir, "wide.s3m", s3m::Write(wide));

  s3m::Module raw = basic;
  raw.patterns[1].useRaw = true;
  raw.patterns[1].rawData = {0x21, 0x40, 0x01, 0x00, 0xE3};
  Save(dir, "raw.s3m", s3m::Write(raw));

  std::vector<uint8_t> mod(1084 + 64, 0);
  mod[1080] = 'M';
  mod[1081] = '.';
  mod[1082] = 'K';
  mod[1083] = '.';
  Save(dir, "mod.mod", mod);
  std::string xm = "Extended Module: seed";
  std::vector<uint8_t> xmBytes(xm.begin(), xm.end());
  xmBytes.resize(400, 0);
  Save(dir, "xm.xm", xmBytes);
  return 0;
}
