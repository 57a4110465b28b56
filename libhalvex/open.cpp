// The library's version, its error messages, the settings, and opening and
// closing modules: a machine with card and player for each.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "libhalvex/guard.h"
#include "libhalvex/module.h"
#include "libhalvex/module_setup.h"
#include "libhalvex/row_watcher.h"
#include "player/player.h"

namespace hx {

const char* const kDosName = "MODULE.DAT";

namespace {

// The DOS folder of a module's machine: a path that can hold no file, so
// that the module's own bytes, offered under kDosName, are all it finds.
constexpr const char* kNoFolder = "/dev/null/";

void SelectMachinePlayer(void* state) { SelectPlayerState(static_cast<PlayerState*>(state)); }

int RefusalFor(uint8_t loadResult) {
  switch (loadResult) {
    case kLoadCannotOpen: return HALVEX_ERROR_CANNOT_OPEN;
    case kLoadOutOfMemory: return HALVEX_ERROR_PC_MEMORY;
    case kLoadUnknownFormat: return HALVEX_ERROR_UNKNOWN_FORMAT;
    case kLoadReadFailed: return HALVEX_ERROR_TRUNCATED;
    case kLoadDamagedSample: return HALVEX_ERROR_DAMAGED_SAMPLE;
    case kLoadInContainer: return HALVEX_ERROR_IN_CONTAINER;
    default: return HALVEX_ERROR_CANNOT_LOAD;
  }
}

// A module that loads but holds nothing to play.
int EmptySong() {
  if (IsFormatRead(GetFormat()) == 0) return HALVEX_ERROR_NOT_PLAYED;
  // A module without patterns says so first: its orders can name none.
  if (GetPatternCount() == 0) return HALVEX_ERROR_NO_PATTERNS;
  if (GetSongLength() == 0) return HALVEX_ERROR_NO_ORDERS;
  if (GetChannelCount() == 0) return HALVEX_ERROR_NO_CHANNELS;
  return HALVEX_OK;
}

int KnownFormat() {
  const uint8_t format = GetFormat();
  return format >= HALVEX_FORMAT_MOD && format <= HALVEX_FORMAT_IT ? static_cast<int>(format) : static_cast<int>(HALVEX_FORMAT_NONE);
}

// Printable characters of a field, the padding at its end cut.
std::string FieldText(const std::vector<uint8_t>& bytes, size_t at, size_t n) {
  std::string text;
  for (size_t i = at; i < at + n && i < bytes.size() && bytes[i] != 0; ++i)
    text.push_back(static_cast<char>(bytes[i] >= 32 && bytes[i] < 127 ? bytes[i] : '.'));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

bool HasAt(const std::vector<uint8_t>& bytes, size_t at, const char* text) {
  const size_t n = std::strlen(text);
  return bytes.size() >= at + n && std::memcmp(bytes.data() + at, text, n) == 0;
}

// What the file says made it, for a module that starts at the file's start.
std::string TrackerOf(const std::vector<uint8_t>& bytes, int format) {
  constexpr size_t kXmTracker = 38, kXmTrackerLength = 20;
  constexpr size_t kS3mSignature = 0x2C, kS3mTracker = 0x28;
  constexpr size_t kModSignature = 1080, kModSignatureLength = 4;
  if (format == HALVEX_FORMAT_XM && HasAt(bytes, 0, "Extended Module: "))
    return FieldText(bytes, kXmTracker, kXmTrackerLength);
  if (format == HALVEX_FORMAT_S3M && HasAt(bytes, kS3mSignature, "SCRM")) {
    const unsigned code = bytes[kS3mTracker] | bytes[kS3mTracker + 1] << 8;
    char text[32];
    std::snprintf(text, sizeof text, "tracker %04Xh", code);
    return text;
  }
  constexpr size_t kItTracker = 0x28;
  if (format == HALVEX_FORMAT_IT && HasAt(bytes, 0, "IMPM")) {
    const unsigned code = bytes.size() > kItTracker + 1 ? bytes[kItTracker] | bytes[kItTracker + 1] << 8 : 0;
    char text[32];
    std::snprintf(text, sizeof text, "tracker %04Xh", code);
    return text;
  }
  if (format == HALVEX_FORMAT_MOD && bytes.size() >= kModSignature + kModSignatureLength)
    return FieldText(bytes, kModSignature, kModSignatureLength);
  return "";
}

void ReadFacts(halvex_module& m) {
  SongFacts& f = m.facts;
  f.title = SongName();
  f.format = KnownFormat();
  f.tracker = TrackerOf(m.bytes, f.format);
  f.orders = GetSongLength();
  f.patterns = GetPatternCount();
  f.patternsPlayed = GetPatternsUsed();
  f.channels = GetChannelCount();
  f.usedChannels = GetUsedChannels();
  f.cardMemory = GetCardMemoryUsed();
  f.moduleBytes = GetModuleBytes();
  f.moduleSamples = GetModuleSampleCount();
  f.subsongs = std::max<int>(1, GetSubsongCount());
  f.fit.needed = GetCardMemoryNeeded();
  f.fit.available = GetCardMemorySize();
  uint16_t filterInstruments = 0;
  uint32_t filterCommands = 0, midiCommands = 0;
  GetUnsupported(&filterInstruments, &filterCommands, &midiCommands);
  f.unsupported = {filterInstruments, static_cast<int32_t>(filterCommands), static_cast<int32_t>(midiCommands)};
  std::vector<char> message(kSongMessageMax + 1);
  if (GetSongMessage(message.data(), static_cast<uint16_t>(message.size())) != 0) {
    // Lines as "\n" whatever the file ends them with.
    for (const char* c = message.data(); *c != 0; ++c) {
      if (*c == '\r') {
        f.message += '\n';
        if (c[1] == '\n') ++c;
      } else {
        f.message += *c;
      }
    }
  }
  // Instrument records begin with a 28-character name, sample headers with
  // a 22-character one.
  const uint16_t instruments = GetInstrumentCount();
  for (uint16_t i = 0; i < instruments; ++i) {
    f.instruments.push_back(NameAt(GetInstrument(i), 28));
    std::vector<std::string> names;
    for (uint16_t s = 0; s < GetSampleCount(i); ++s) {
      names.push_back(NameAt(GetSampleHeader(i, s), 22));
      const uint32_t reduction = GetSampleReduction(i, s);
      if (reduction & 0x80) ++f.fit.to_8bit;
      if (reduction & 0x0F) ++f.fit.halved;
    }
    f.samples.push_back(std::move(names));
  }
}

int CheckSettings(const halvex_settings& s) {
  if (s.arithmetic != HALVEX_ARITHMETIC_EXACT && s.arithmetic != HALVEX_ARITHMETIC_AS_BUILT)
    return HALVEX_ERROR_ARGUMENT;
  if (s.amplification != HALVEX_AMPLIFICATION_AUTO && (s.amplification < 0 || s.amplification > 254))
    return HALVEX_ERROR_ARGUMENT;
  if (s.stereo_separation < -128 || s.stereo_separation > 127) return HALVEX_ERROR_ARGUMENT;
  if (s.low_pass != 0 && s.low_pass != 1) return HALVEX_ERROR_ARGUMENT;
  if (s.card != HALVEX_CARD_DEFAULT && s.card != HALVEX_CARD_FIRST && s.card != HALVEX_CARD_LATER)
    return HALVEX_ERROR_UNSUPPORTED;
  if (s.loops != HALVEX_LOOP_FOREVER && (s.loops < 1 || s.loops > 255)) return HALVEX_ERROR_ARGUMENT;
  if (s.subsong < 0) return HALVEX_ERROR_ARGUMENT;
  if (!(s.gain_db >= -96 && s.gain_db <= 96)) return HALVEX_ERROR_ARGUMENT;
  return HALVEX_OK;
}

// The caller's settings over the defaults, as far as the caller knows them.
int TakeSettings(const halvex_settings* given, halvex_settings& out) {
  halvex_settings_init(&out);
  if (given == nullptr) return HALVEX_OK;
  if (given->size < sizeof(uint32_t)) return HALVEX_ERROR_ARGUMENT;
  const size_t known = given->size < sizeof out ? given->size : sizeof out;
  std::memcpy(&out, given, known);
  out.size = sizeof out;
  return CheckSettings(out);
}

int OpenBytes(std::vector<uint8_t> bytes, const halvex_settings* settings, halvex_module** module, int* format) {
  auto m = std::make_unique<halvex_module>();
  if (int e = TakeSettings(settings, m->settings)) return e;
  m->bytes = std::move(bytes);
  if (int e = LoadOnNewMachine(*m, format, false)) return e;
  ReadFacts(*m);
  if (m->settings.subsong >= m->facts.subsongs) return HALVEX_ERROR_RANGE;
  *module = m.release();
  return HALVEX_OK;
}

// A file's whole contents; HALVEX_OK or why not.
int ReadWholeFile(const char* path, std::vector<uint8_t>& out) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == EISDIR ? HALVEX_ERROR_NOT_A_FILE : HALVEX_ERROR_CANNOT_OPEN;
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0) return HALVEX_ERROR_CANNOT_OPEN;
  if (!S_ISREG(st.st_mode)) return HALVEX_ERROR_NOT_A_FILE;
  if (static_cast<uint64_t>(st.st_size) > vpc::Dos::kLargestFile) return HALVEX_ERROR_TOO_LARGE;
  out.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return HALVEX_ERROR_READ_FAILED;
    done += static_cast<size_t>(n);
  }
  return HALVEX_OK;
}

}  // namespace

int LoadOnNewMachine(halvex_module& m, int* format, bool withSound) {
  m.machine.reset();
  m.heard = 0;
  m.keepFrom = UINT64_MAX;
  m.end.reset();
  m.queue.clear();
  m.queueRead = 0;
  vpc::MachineConfig config;
  config.dosDirectory = kNoFolder;
  config.lowPass = m.settings.low_pass != 0;
  // The sound waits in the module's queue until it is read, and playback
  // runs a tick at a time ahead of the reader: the card's longest blocks
  // (about 23 ms) cost least and keep no reader waiting.
  config.renderInterval = vpc::Gus::kLongestRenderInterval;
  const bool later = m.settings.card == HALVEX_CARD_LATER ||
                     (m.settings.card == HALVEX_CARD_DEFAULT && m.settings.arithmetic == HALVEX_ARITHMETIC_EXACT);
  config.gusModel = later ? vpc::CardModel::Later : vpc::CardModel::First;
  config.builtinFiles[kDosName] = m.bytes;
  auto machine = std::make_unique<vpc::Machine>(std::move(config));
  PlayerState* state = NewPlayerState();
  if (state == nullptr) throw std::bad_alloc();
  vpc::Machine::SetProgramStateHook(&SelectMachinePlayer);
  machine->programState = std::shared_ptr<void>(state, [](void* s) { DeletePlayerState(static_cast<PlayerState*>(s)); });
  m.machine = std::move(machine);
  m.stage = Stage::kLoaded;
  m.withSound = withSound;
  Enter(m);
  // The card's output is heard from power-on, as a program's would be; it
  // is kept from the start of playback.
  if (withSound) {
    halvex_module* owner = &m;
    m.heard = m.machine->gus()->FramesRendered();
    m.machine->gus()->SetAudioSink([owner](const int16_t* stereo, size_t frames) {
      const uint64_t first = owner->heard;
      owner->heard += frames;
      if (owner->heard <= owner->keepFrom) return;
      const size_t skip = owner->keepFrom > first ? static_cast<size_t>(owner->keepFrom - first) : 0;
      owner->queue.insert(owner->queue.end(), stereo + 2 * skip, stereo + 2 * frames);
    });
  }
  // A machine nobody hears needs the samples' places in card memory, not
  // their sound.
  SetSampleDataKept(withSound ? 1 : 0);
  const LoadOutcome load = SetUpAndLoad(kDosName, m.settings.arithmetic == HALVEX_ARITHMETIC_EXACT, later);
  int result = HALVEX_OK;
  if (!load.card) result = HALVEX_ERROR_FAILED;
  else if (load.result != kLoadOk) result = RefusalFor(load.result);
  else result = EmptySong();
  // The format is named for modules it was read as, also when they hold
  // nothing to play or end early.
  if (format != nullptr && result != HALVEX_ERROR_UNKNOWN_FORMAT && load.card) *format = KnownFormat();
  if (result != HALVEX_OK) {
    if (load.card) FreeModule();
    m.machine.reset();
  }
  return result;
}

void Enter(const halvex_module& m) {
  if (m.machine) m.machine->MakeCurrent();
  SelectSubsongBounds(&m.subsong);
}

}  // namespace hx

using hx::Guarded;

extern "C" {

uint32_t halvex_version(void) {
  return HALVEX_VERSION_MAJOR << 16 | HALVEX_VERSION_MINOR << 8 | HALVEX_VERSION_PATCH;
}

const char* halvex_version_string(void) { return "1.0.0"; }

const char* halvex_error_message(int error) {
  switch (error) {
    case HALVEX_OK: return "no error";
    case HALVEX_ERROR_ARGUMENT: return "invalid argument";
    case HALVEX_ERROR_CANNOT_OPEN: return "cannot open";
    case HALVEX_ERROR_NOT_A_FILE: return "not a regular file";
    case HALVEX_ERROR_TOO_LARGE: return "too large for DOS (at most 4 GiB - 1 bytes)";
    case HALVEX_ERROR_READ_FAILED: return "cannot read the file";
    case HALVEX_ERROR_OUT_OF_MEMORY: return "out of memory";
    case HALVEX_ERROR_UNKNOWN_FORMAT: return "not a module of a known format";
    case HALVEX_ERROR_TRUNCATED: return "file too short";
    case HALVEX_ERROR_PC_MEMORY: return "not enough memory";
    case HALVEX_ERROR_NOT_PLAYED: return "modules of this format are recognised but not played";
    case HALVEX_ERROR_NO_ORDERS: return "no song to play: the order list holds no pattern";
    case HALVEX_ERROR_NO_PATTERNS: return "no song to play: the module holds no pattern";
    case HALVEX_ERROR_NO_CHANNELS: return "no song to play: no channel is enabled";
    case HALVEX_ERROR_CANNOT_LOAD: return "cannot be loaded";
    case HALVEX_ERROR_UNSUPPORTED: return "setting not supported by this version";
    case HALVEX_ERROR_RANGE: return "no such order, pattern, channel or subsong in the song";
    case HALVEX_ERROR_RATE: return "cannot convert to this rate";
    case HALVEX_ERROR_FAILED: return "internal failure";
    case HALVEX_ERROR_DAMAGED_SAMPLE: return "a compressed sample is damaged";
    case HALVEX_ERROR_IN_CONTAINER: return "an IT module inside a container of another kind; extract the module first";
    default: return "unknown error";
  }
}

void halvex_settings_init(halvex_settings* settings) {
  if (settings == nullptr) return;
  std::memset(settings, 0, sizeof *settings);
  settings->size = sizeof *settings;
  settings->arithmetic = HALVEX_ARITHMETIC_EXACT;
  settings->amplification = HALVEX_AMPLIFICATION_AUTO;
  settings->stereo_separation = 0x24;
  settings->low_pass = 1;
  settings->card = HALVEX_CARD_DEFAULT;
  settings->loops = 1;
  settings->subsong = 0;
  settings->gain_db = 0;
}

int halvex_separation_for_percent(int percent) { return hx::SeparationForPercent(percent); }

const char* halvex_format_name(int format) {
  switch (format) {
    case HALVEX_FORMAT_MOD: return "MOD";
    case HALVEX_FORMAT_S3M: return "S3M";
    case HALVEX_FORMAT_XM: return "XM";
    case HALVEX_FORMAT_IT: return "IT";
    default: return "unknown";
  }
}

int halvex_open_memory(const void* data, size_t size, const halvex_settings* settings, halvex_module** module,
                       int* format) {
  if (format != nullptr) *format = HALVEX_FORMAT_NONE;
  if (module == nullptr) return HALVEX_ERROR_ARGUMENT;
  *module = nullptr;
  if (data == nullptr && size > 0) return HALVEX_ERROR_ARGUMENT;
  if (size > vpc::Dos::kLargestFile) return HALVEX_ERROR_TOO_LARGE;
  return Guarded([&]() -> int {
    const auto* bytes = static_cast<const uint8_t*>(data);
    return hx::OpenBytes(std::vector<uint8_t>(bytes, bytes + size), settings, module, format);
  });
}

int halvex_open_file(const char* path, const halvex_settings* settings, halvex_module** module, int* format) {
  if (format != nullptr) *format = HALVEX_FORMAT_NONE;
  if (module == nullptr || path == nullptr) return HALVEX_ERROR_ARGUMENT;
  *module = nullptr;
  return Guarded([&]() -> int {
    std::vector<uint8_t> bytes;
    if (int e = hx::ReadWholeFile(path, bytes)) return e;
    return hx::OpenBytes(std::move(bytes), settings, module, format);
  });
}

void halvex_close(halvex_module* module) {
  if (module == nullptr) return;
  hx::Enter(*module);
  delete module;
  hx::SelectSubsongBounds(nullptr);
}

}  // extern "C"
