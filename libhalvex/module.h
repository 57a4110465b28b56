// An open module: its bytes, its own virtual PC with card and player, the
// song's facts read at the open, and the sound on its way to the caller.
#pragma once

#include <array>
#include <deque>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libhalvex/halvex.h"
#include "libhalvex/notation.h"
#include "libhalvex/row_watcher.h"
#include "machine/machine.h"

namespace hx {

// The song's facts, read once when the module opens.
struct SongFacts {
  std::string title, tracker, message;
  int format = HALVEX_FORMAT_NONE;
  int orders = 0, patterns = 0, patternsPlayed = 0, channels = 0, usedChannels = 0;
  uint32_t cardMemory = 0, moduleBytes = 0;
  int moduleSamples = 0;
  int subsongs = 1;
  halvex_card_fit fit{};
  halvex_unsupported unsupported{};
  std::vector<std::string> instruments;
  std::vector<std::vector<std::string>> samples;  // by instrument
};

// Where the module's machine stands.
enum class Stage {
  kLoaded,   // the song is loaded and playback not yet started
  kPlaying,  // playback runs and its sound is read
  kFollowed, // the song was followed without sound (its duration, its rows)
  kEnded,    // the song has ended; what is left in the queue is read out
};

// The rate converter for reads at rates other than the card's.
struct Resampler {
  void* state = nullptr;  // libsamplerate's
  int rate = 0;
  bool drained = false;  // the end of the input was handed over
  std::vector<float> in, out;
  size_t outRead = 0;  // frames of `out` handed out
  size_t outFrames = 0;
  ~Resampler();
  void Reset();
};

}  // namespace hx

struct halvex_module {
  halvex_settings settings{};
  std::vector<uint8_t> bytes;  // the module's file, for a fresh machine
  std::unique_ptr<vpc::Machine> machine;
  hx::Stage stage = hx::Stage::kLoaded;
  bool withSound = false;    // the machine's card output is listened to
  vpc::Nanos playStart = 0;  // the machine's time when playback started
  hx::SongFacts facts;
  double duration = 0;
  int durationLoops = 0;  // the loops setting `duration` was found for; 0: none yet
  std::vector<double> subsongDurations;  // each subsong's first pass; empty: not yet found
  int masterVolume = -1;  // -1: the player's own

  // Sound from the card at 44 100 Hz, stereo, not yet handed out.
  std::vector<int16_t> queue;
  size_t queueRead = 0;  // samples of `queue` handed out
  // The card's output frames by number from power-on: the next one the
  // sink gets, the first one kept (none before playback starts or while a
  // seek runs), and the one playback started with.
  uint64_t heard = 0;
  uint64_t keepFrom = UINT64_MAX;
  uint64_t liveFrame = 0;
  std::optional<hx::SongEnd> end;
  uint32_t endTick = 0;  // the player's interrupt count at the last tick played: where an end comes
  uint64_t framesOut = 0;  // card frames handed out since keepFrom
  // The player runs ahead of the sound handed out: where it stood from
  // which output frame on, for the position of what is being heard.
  struct Place {
    uint64_t frame;
    halvex_position position;
  };
  std::deque<Place> places;
  hx::Resampler resampler;

  mutable hx::SubsongBounds subsong;  // selected with the machine
  std::array<bool, hx::kMostRowChannels> muted{};
  int solo = -1;
};

namespace hx {

// The DOS name the module's file has on its machine.
extern const char* const kDosName;

// Makes the module's machine (card and player of its own) and loads the song
// into it, listening to the card's output when the song is to be heard.
// HALVEX_OK, or the refusal; `format` (when not null) the format seen.
int LoadOnNewMachine(halvex_module& m, int* format, bool withSound);
// Makes the module's machine current on this thread.
void Enter(const halvex_module& m);
// Playback of the module's subsong (or of `subsong` when not below 0) with
// the module's settings.
void StartWithSettings(const halvex_module& m, int subsong = -1);
// The channels' mutes as the module's mutes and solo say.
void ApplyMutes(const halvex_module& m);
// The master volume the caller set, if it set one.
void ApplyMasterVolume(const halvex_module& m);

}  // namespace hx
