// The page's sound hash: the same value however the sound comes in pieces,
// a change anywhere (and a swap of the sides) shows, and page.js hashes a
// WAV file's sound to the same value.
#include "host/web/sound_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<int16_t> Sound(size_t frames) {
  std::vector<int16_t> stereo;
  uint32_t x = 12345;
  for (size_t i = 0; i < 2 * frames; ++i) {
    x = x * 1103515245u + 12345u;
    stereo.push_back(static_cast<int16_t>(x >> 16));
  }
  return stereo;
}

// The hash as its definition says, frame by frame.
uint32_t Plain(const std::vector<int16_t>& stereo) {
  std::vector<uint32_t> lanes(hx::SoundHash::kLanes, hx::SoundHash::kStart);
  for (size_t k = 0; k < stereo.size() / 2; ++k) {
    const uint32_t word =
        static_cast<uint16_t>(stereo[2 * k]) | static_cast<uint32_t>(static_cast<uint16_t>(stereo[2 * k + 1])) << 16;
    uint32_t& h = lanes[k % hx::SoundHash::kLanes];
    h = (h ^ word) * hx::SoundHash::kPrime;
  }
  uint32_t h = hx::SoundHash::kStart;
  for (uint32_t lane : lanes)
    for (int b = 0; b < 4; ++b) h = (h ^ ((lane >> (8 * b)) & 0xFF)) * hx::SoundHash::kPrime;
  return h;
}

uint32_t InPieces(const std::vector<int16_t>& stereo, const std::vector<size_t>& pieces) {
  hx::SoundHash hash;
  size_t at = 0;
  for (size_t i = 0; at < stereo.size() / 2; ++i) {
    const size_t n = std::min(pieces[i % pieces.size()], stereo.size() / 2 - at);
    hash.Add(stereo.data() + 2 * at, n);
    at += n;
  }
  EXPECT_EQ(hash.Frames(), stereo.size() / 2);
  return hash.Value();
}

TEST(SoundHash, AnySplitIntoPiecesHashesAsTheDefinitionSays) {
  for (size_t frames : {0u, 1u, 63u, 64u, 65u, 1000u, 4099u}) {
    const std::vector<int16_t> sound = Sound(frames);
    const uint32_t want = Plain(sound);
    for (const std::vector<size_t>& pieces :
         std::vector<std::vector<size_t>>{{100000}, {1}, {3, 61}, {64}, {65, 7, 128}, {4096}}) {
      EXPECT_EQ(InPieces(sound, pieces), want) << frames << " frames in pieces of " << pieces[0] << "...";
    }
  }
}

TEST(SoundHash, OneSampleChangedOrTheSidesSwappedShows) {
  const std::vector<int16_t> sound = Sound(5000);
  const uint32_t want = Plain(sound);
  for (size_t at : {0u, 1u, 2u * 63u, 2u * 64u + 1u, 9999u}) {
    std::vector<int16_t> changed = sound;
    changed[at] = static_cast<int16_t>(changed[at] + 1);
    EXPECT_NE(Plain(changed), want) << "sample " << at;
  }
  std::vector<int16_t> swapped = sound;
  for (size_t k = 3000; k < 5000; ++k) std::swap(swapped[2 * k], swapped[2 * k + 1]);
  EXPECT_NE(Plain(swapped), want);
  hx::SoundHash hash;
  hash.Add(sound.data(), 5000);
  hash.Reset();
  hash.Add(sound.data(), 5000);
  EXPECT_EQ(hash.Value(), want) << "a reset starts afresh";
}

std::string PageFunction(const std::string& name) {
  std::ifstream in(std::string(HX_SOURCE_DIR) + "/host/web/page.js");
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t from = page.find("function " + name + "(");
  if (from == std::string::npos) return "";
  const size_t to = page.find("\n}\n", from);
  return to == std::string::npos ? "" : page.substr(from, to + 2 - from);
}

TEST(SoundHash, ThePageHashesAWavFilesSoundAlike) {
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no node";
  const std::string function = PageFunction("dataHash");
  ASSERT_FALSE(function.empty()) << "page.js has no dataHash()";
  // An odd length of sound (not a whole round of lanes), after a header of
  // 44 bytes, as a WAV file the page's renders make.
  const std::vector<int16_t> sound = Sound(1001);
  const std::string wav = std::string(HX_BINARY_DIR) + "/page-sound-hash.wav";
  {
    std::ofstream out(wav, std::ios::binary);
    out << std::string(44, 'h');
    for (int16_t s : sound) out.put(static_cast<char>(s & 0xFF)).put(static_cast<char>((s >> 8) & 0xFF));
  }
  const std::string script = std::string(HX_BINARY_DIR) + "/page-sound-hash-test.js";
  {
    std::ofstream out(script);
    out << function << "\n"
        << "const bytes = new Uint8Array(require('fs').readFileSync(process.argv[2]));\n"
        << "console.log(dataHash(bytes));\n";
  }
  std::FILE* p = popen(("node " + script + " " + wav + " 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string said;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, p)) said += buffer;
  EXPECT_EQ(pclose(p), 0) << said;
  EXPECT_EQ(std::strtoul(said.c_str(), nullptr, 10), Plain(sound)) << said;
}

}  // namespace
