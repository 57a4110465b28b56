// The start-up check: the settings line the program printed against the card
// the PC has, and the load of a song from the DOS folder.
#include "host/intro/startup_check.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "player/player.h"

namespace hx {

namespace {

constexpr uint8_t kGraphicsMode = 0x13;
constexpr const char* kSongName = "plim.s3m";
constexpr uint8_t kFormatS3m = 2;

// The program's settings, as it printed them:
// " Using GUS at IRQ 7 DMA 1 at Base 220h .. ". The base is three characters,
// each the code of "0" plus one hexadecimal digit.
struct Settings {
  unsigned irq = 0;
  unsigned dma = 0;
  unsigned base = 0;
};

bool FindSettings(const std::string& transcript, Settings& out) {
  const std::string lead = " Using GUS at IRQ ";
  size_t at = transcript.find(lead);
  if (at == std::string::npos) return false;
  size_t end = transcript.find('\n', at);
  std::string line = transcript.substr(at, end == std::string::npos ? std::string::npos : end - at);
  unsigned irq = 0, dma = 0;
  char base[4] = {};
  if (std::sscanf(line.c_str(), " Using GUS at IRQ %u DMA %u at Base %3c", &irq, &dma, base) != 3) return false;
  out.irq = irq & 0xFF;  // as the player takes them
  out.dma = dma & 0xFF;
  out.base = 0;
  for (char c : std::string(base, 3))
    out.base = out.base * 16 + (static_cast<unsigned>(static_cast<uint8_t>(c)) - 48u) % 256u;
  out.base &= 0xFFFF;
  return true;
}

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%Xh", value);
  return text;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string FindDosFile(const std::string& folder, const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir(folder.empty() ? "." : folder);
  if (fs::is_regular_file(dir / name, ec)) return (dir / name).string();
  std::string best;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    std::error_code typeError;
    if (Lower(entry) != Lower(name) || !it->is_regular_file(typeError)) continue;
    if (best.empty() || entry < best) best = entry;
  }
  return best.empty() ? std::string() : (dir / best).string();
}

void StartUpCheck::Frame() {
  if (done_ || machine_.vga().Mode() != kGraphicsMode) return;
  done_ = true;
  CheckSettings(true);
}

void StartUpCheck::Finish() {
  if (done_) return;
  done_ = true;
  CheckSettings(false);
}

void StartUpCheck::CheckSettings(bool started) {
  Settings s;
  vpc::Gus* card = machine_.gus();
  if (!card || !FindSettings(machine_.console().Transcript(), s)) return;
  const std::vector<uint16_t>& bases = machine_.Config().gusBases;
  if (std::find(bases.begin(), bases.end(), s.base) == bases.end()) {
    out_ << "halvex: the program drives a sound card at base " << Hex(s.base) << ", but the PC's card is at "
         << Hex(bases.front()) << ": no music. Fit the card there with --gus " << std::hex << s.base << std::dec
         << " (--gus takes 200 to 280)\n";
    return;
  }
  if (s.base != bases.front()) return;  // another card answers there; its lines are its own
  // The card's lines are set while the song loads and the music starts:
  // without a song they tell nothing.
  if (!started || !SongLoaded()) return;
  if (s.irq != 0 && card->LatchedIrqLine() != static_cast<int>(s.irq))
    out_ << "halvex: the program names interrupt line " << s.irq
         << " for the sound card, which the card cannot use (it offers 2, 3, 5, 7, 11, 12 and 15)\n";
  if (s.dma != 0 && card->LatchedDmaChannel() != static_cast<int>(s.dma))
    out_ << "halvex: the program names DMA channel " << s.dma
         << " for the sound card, which the card cannot use (it offers 1, 3, 5, 6 and 7)\n";
}

bool StartUpCheck::SongLoaded() {
  if (GetModuleBytes() != 0) return true;
  std::string path = FindDosFile(machine_.Config().dosDirectory, kSongName);
  if (path.empty()) return false;  // the built-in song did not load: the card is not where the program looks
  std::string reason;
  std::ifstream in(path, std::ios::binary);
  if (!in) reason = std::string("cannot be read: ") + std::strerror(errno);
  else if (GetFormat() == kFormatS3m) reason = "is a damaged S3M module (it ends before its own data do)";
  else reason = "is not a module the player can load";
  out_ << "halvex: " << path << " " << reason << "; the intro runs without music\n";
  return false;
}

}  // namespace hx
