// halvex-play's command line.
#include "host/play/play_options.h"

#include "host/common/sound_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>

namespace hx {

#ifndef HX_VERSION
#define HX_VERSION "1.0"
#endif

std::string PlayVersion() { return "halvex-play " HX_VERSION "\n"; }

std::string PlayUsage() {
  return R"(usage: halvex-play [options] FILE...

Plays modules (MOD, S3M, XM, IT) through the virtual PC's sound card and the
player. FILE "-" reads a module from standard input; a playlist (.m3u, .m3u8,
.pls) plays the files it names.

  halvex-play FILE...       play in turn in real time on the audio device,
                            with a live display on a terminal, each until it
                            first wraps or stops
  --render OUT FILE...      write the songs one after another to OUT as fast
                            as possible, in the format its extension names:
                            .wav (RF64 past 4 GiB), .flac, .ogg (Vorbis),
                            .opus or .mp3; a name without an extension, and
                            "-" (standard output), get WAV. OUT is written
                            under a temporary name and appears only when
                            complete: a render that fails or is interrupted
                            leaves no file. A device or FIFO is written as it
                            is; a symbolic link's target is replaced
  --format NAME             (render) wav, flac, ogg, opus or mp3, whatever
                            OUT's extension says
  -f, --force               (render) overwrite an existing OUT
  --rate HZ                 (render) the sample rate of OUT, 8000 to 192000
                            (default 44100, the card's own), as the format
                            holds it: Opus 8000, 12000, 16000, 24000 or 48000
                            (its default); MP3 8000, 11025, 12000, 16000,
                            22050, 24000, 32000, 44100 or 48000; FLAC above
                            65535 in tens of hertz
  --seconds N               (play, render) stop each song after N seconds
  --start TIME              (play, render) begin TIME into each song, as
                            seconds or M:SS
  --loops N                 (play, render) stop when the song has wrapped N
                            times (1 to 254); "forever" when playing
  --shuffle                 play or render the files in a random order
  --repeat                  (play) start the list again after its end
  --info FILE...            one "key: value" line each for name, format,
                            orders, patterns (the file's), patterns played
                            (those the orders reach), instruments, channels,
                            used channels, mode (exact or as-built), card
                            (first or later), card memory, card fit (what the
                            samples need of the card, those reduced to fit),
                            module bytes, duration, subsongs, and with more
                            than one, each subsong's duration; several files
                            give a block each, headed "file: FILE"
  --subsong N               play, render, describe or list the rows of the
                            song's Nth subsong (the parts of the order list
                            that play apart; default the first)
  --message                 (info) the song's message, a "message:" line each:
                            its own (IT; shown without --message too), or the
                            names of its instruments and samples, where MOD,
                            S3M and XM songs keep their credits
  --stereo PERCENT          (play, render) the stereo width: 0 mono to 100
                            the channels as far apart as the card puts them
                            (default: the player's own, about 28); channels
                            the song places itself stay where it puts them
  --samples                 (info) also a line for each instrument's and each
                            sample's name, where the song's credits often are
  --rows FILE...            one line "SECONDS ORDER ROW" for every row
                            started, until the song first wraps or stops
  --json                    (info, rows) one JSON object a line for each
                            file, with "error" for a file that fails
  -j, --jobs N              (info, rows) read N files at once (default 1);
                            the output stays in the order given
  --as-built                play with the original player's arithmetic, as
                            the intro does: notes a little flat, most tempos
                            a little slow, the first row one row late, and
                            the first card (default: as the trackers play:
                            exact pitch, ticks in whole output frames as the
                            trackers count them, the first row at once, on
                            the later card)
  --exact                   the default; accepted for older scripts
  --card first|later        the PC's sound card: the first of the family
                            (1 MiB; its voices slow down from 14 on, to
                            19 kHz at 32) or the later one (16 MiB, 16-bit
                            samples anywhere, 44 100 Hz at any voice count);
                            default: later, or first with --as-built.
                            Samples that do not fit are stored as 8-bit or at
                            half their rate, and the standard error says so
  --gain DB                 (play, render) raise or lower the output by DB
                            decibels (-40 to 20, "-3" or "+2.5"); the output
                            is the song's level with headroom as the trackers
                            give it, limited softly short of full scale
  --no-lowpass              the card's output without its low-pass stage
  -q, --quiet               no live display and no progress line
  -V, --version             the program's version
  -h, --help                this text

Keys while playing: space pause, left and right arrows 10 s back and on,
up and down arrows 60 s on and back, < and > previous and next order, { and }
previous and next subsong, p and n previous and next file, i the song's
message (or its instruments' names) in place of the pattern and back, + and -
master volume, 1 to 9 and 0 mute or unmute channels 1 to 10, [ and ] choose a channel, m mute or unmute it, s solo it
(again: all back), u unmute all, q quit.

Exit code: 0; 1 when a file cannot be played or the output cannot be
written (with several files, when any of them failed); 2 for bad options;
130 or 143 when stopped by Ctrl-C or SIGTERM (128 + the signal's number).
)";
}

bool ParseDecimal(const std::string& text, double& value) {
  size_t i = 0, digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    size_t fraction = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++fraction;
    if (fraction == 0) return false;
  }
  if (digits == 0 || i != text.size() || text.size() > 20) return false;
  value = std::strtod(text.c_str(), nullptr);
  return std::isfinite(value);
}

bool ParseTime(const std::string& text, double& seconds) {
  std::vector<std::string> parts{""};
  for (char c : text) {
    if (c == ':') parts.emplace_back();
    else parts.back().push_back(c);
  }
  if (parts.size() > 3) return false;
  double total = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    double v = 0;
    if (!ParseDecimal(parts[i], v)) return false;
    if (!last && parts[i].find('.') != std::string::npos) return false;
    // Minutes and seconds after the first field are two digits below 60.
    if (i > 0 && (parts[i].size() < 2 || parts[i][1] == '.' || v >= 60)) return false;
    total = total * 60 + v;
  }
  seconds = total;
  return true;
}

std::string FormatTime(double seconds) {
  if (!(seconds >= 0)) seconds = 0;
  long s = static_cast<long>(seconds);
  char buf[32];
  if (s >= 3600) std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

namespace {

// One option: its names, whether it takes a value, and what it does.
struct OptionRule {
  const char* name;
  const char* shortName;  // nullptr: none
  bool takesValue;
  std::function<bool(PlayOptions&, const std::string& value, std::string& error)> apply;
};

const char* ModeName(Mode m) {
  switch (m) {
    case Mode::Render: return "--render";
    case Mode::Info: return "--info";
    case Mode::Rows: return "--rows";
    default: return "playing";
  }
}

const std::vector<OptionRule>& Options() {
  static const std::vector<OptionRule> table = {
      {"--render", nullptr, true,
       [](PlayOptions& o, const std::string& v, std::string& e) {
         if (v.empty()) {
           e = "--render needs a file name (or - for standard output)";
           return false;
         }
         o.out = v;
         return true;
       }},
      {"--info", nullptr, false, [](PlayOptions&, const std::string&, std::string&) { return true; }},
      {"--rows", nullptr, false, [](PlayOptions&, const std::string&, std::string&) { return true; }},
      {"--seconds", nullptr, true,
       [](PlayOptions& o, const std::string& v, std::string& e) {
         double d = 0;
         if (!ParseDecimal(v, d) || !(d > 0) || d > 1e6) {
           e = "--seconds takes a positive number of seconds (got \"" + v + "\")";
           return false;
         }
         o.seconds = d;
         return true;
       }},
      {"--start", nullptr, true,
       [](PlayOptions& o, const std::string& v, std::string& e) {
         double d = 0;
         if (!ParseTime(v, d) || d > 1e6) {
           e = "--start takes a time as seconds or M:SS (got \"" + v + "\")";
           return false;
         }
         o.start = d;
         return true;
       }},
      {"--loops", nullptr, true,
       [](PlayOptions& o, const std::string& v, std::string& e) {
         if (v == "forever") {
           o.loops = kLoopsForever;
           return true;
         }
         double d = 0;
         if (!ParseDecimal(v, d) || d != std::floor(d) || d < 1 || d > 254) {
           e = "--loops takes a whole number from 1 to 254, or forever (got \"" + v + "\")";
           return false;
         }
         o.loops = static_cast<int>(d);
         return true;
       }},
      {"--rate", nullptr, true,
       [](PlayOptions& o, const std::string& v, std::string& e) {
         double d = 0;
         if (!ParseDecimal(v, d) || d != std::floor(d) || d < 8000 || d > 192000) {
           e = "--rate takes a whole number of hertz from 8000 to 192000 (got \"" + v + "\")";
           return false;
         }
         o.rate = static_cast<int>(d);
         o.rateGiven = true;
         return true;
       }},
      {"--format", nullptr, true,
       [](PlayOptions& o, const std::string& v, std::string& e) {
         SoundFormat f;
         if (!SoundFormatNamed(v, f)) {
           e = "--format takes one of " + SoundFormatList() + " (got \"" + v + "\")";
           return false;
         }
         o.format = SoundFormatName(f);
         return true;
       }},
      {"--subsong", nullptr, true,
       [](PlayOptions& o, const std::string& v, std::string& e) {
         double d = 0;
         if (!ParseDecimal(v, d) || d != std::floor(d) || d < 1 || d > 256) {
           e = "--subsong takes a whole number from 1 to 256 (got \"" + v + "\")";
           return false;
         }
         o.subsong = static_cast<int>(d);
         return true;
       }},
      {"--stereo", nullptr, true,
       [](PlayOptions& o, const std::string& v, std::string& e) {
         double d = 0;
         if (!ParseDecimal(v, d) || d != std::floor(d) || d > 100) {
           e = "--stereo takes a whole percentage from 0 to 100 (got \"" + v + "\")";
           return false;
         }
         o.stereo = static_cast<int>(d);
         return true;
       }},
      {"--force", "-f", false, [](PlayOptions& o, const std::string&, std::string&) { return o.force = true; }},
      {"--shuffle", nullptr, false, [](PlayOptions& o, const std::string&, std::string&) { return o.shuffle = true; }},
      {"--repeat", nullptr, false, [](PlayOptions& o, const std::string&, std::string&) { return o.repeat = true; }},
      {"--no-lowpass", nullptr, false,
       [](PlayOptions& o, const std::string&, std::string&) {
         o.lowPass = false;
         return true;
       }},
      {"--as-built", nullptr, false,
       [](PlayOptions& o, const std::string&, std::string&) {
         o.exact = false;
         return true;
       }},
      {"--exact", nullptr, false, [](PlayOptions&, const std::string&, std::string&) { return true; }},
      {"--gain", nullptr, true,
       [](PlayOptions& o, const std::string& v, std::string& e) {
         double db = 0;
         const bool negative = !v.empty() && v[0] == '-';
         const std::string digits = !v.empty() && (v[0] == '-' || v[0] == '+') ? v.substr(1) : v;
         if (!ParseDecimal(digits, db) || (negative ? -db : db) < -40 || (negative ? -db : db) > 20) {
           e = "--gain takes decibels from -40 to 20 (got \"" + v + "\")";
           return false;
         }
         o.gainDb = negative ? -db : db;
         return true;
       }},
      {"--card", nullptr, true,
       [](PlayOptions& o, const std::string& v, std::string& e) {
         if (v == "first") o.card = Card::First;
         else if (v == "later") o.card = Card::Later;
         else {
           e = "--card takes first or later (got \"" + v + "\")";
           return false;
         }
         return true;
       }},
      {"--samples", nullptr, false, [](PlayOptions& o, const std::string&, std::string&) { return o.samples = true; }},
      {"--json", nullptr, false, [](PlayOptions& o, const std::string&, std::string&) { return o.json = true; }},
      {"--jobs", "-j", true,
       [](PlayOptions& o, const std::string& v, std::string& e) {
         double n = 0;
         if (!ParseDecimal(v, n) || n != std::floor(n) || n < 1 || n > 256) {
           e = "--jobs takes a whole number from 1 to 256 (got \"" + v + "\")";
           return false;
         }
         o.jobs = static_cast<int>(n);
         return true;
       }},
      {"--message", nullptr, false, [](PlayOptions& o, const std::string&, std::string&) { return o.message = true; }},
      {"--quiet", "-q", false, [](PlayOptions& o, const std::string&, std::string&) { return o.quiet = true; }},
      {"--version", "-V", false, [](PlayOptions& o, const std::string&, std::string&) { return o.version = true; }},
      {"--help", "-h", false, [](PlayOptions& o, const std::string&, std::string&) { return o.help = true; }},
  };
  return table;
}

Mode ModeOf(const std::string& name) {
  if (name == "--render") return Mode::Render;
  if (name == "--info") return Mode::Info;
  if (name == "--rows") return Mode::Rows;
  return Mode::Play;
}

}  // namespace

bool ParsePlayOptions(const std::vector<std::string>& args, PlayOptions& o, std::string& error) {
  bool modeSet = false;
  bool filesOnly = false;
  std::vector<std::string> given;  // options seen, for the checks below
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (filesOnly || a.size() < 2 || a[0] != '-') {
      o.files.push_back(a);
      continue;
    }
    if (a == "--") {
      filesOnly = true;
      continue;
    }
    std::string name = a, value;
    bool inlineValue = false;
    if (a.compare(0, 2, "--") == 0 && a.find('=') != std::string::npos) {
      name = a.substr(0, a.find('='));
      value = a.substr(a.find('=') + 1);
      inlineValue = true;
    }
    const OptionRule* option = nullptr;
    for (const OptionRule& s : Options())
      if (name == s.name || (s.shortName && name == s.shortName)) option = &s;
    if (!option) {
      error = "unknown option " + name + " (see halvex-play --help)";
      return false;
    }
    if (option->takesValue && !inlineValue) {
      if (i + 1 >= args.size()) {
        error = std::string(option->name) + " needs a value";
        return false;
      }
      value = args[++i];
    } else if (!option->takesValue && inlineValue) {
      error = std::string(option->name) + " takes no value";
      return false;
    }
    const Mode m = ModeOf(option->name);
    if (m != Mode::Play) {
      if (modeSet && o.mode != m) {
        error = "--render, --info and --rows exclude each other";
        return false;
      }
      o.mode = m;
      modeSet = true;
    }
    if (!option->apply(o, value, error)) return false;
    given.push_back(option->name);
  }
  if (o.help || o.version) return true;
  auto has = [&](const char* n) {
    for (const std::string& g : given)
      if (g == n) return true;
    return false;
  };
  if (o.files.empty()) {
    error = "no module file given (see halvex-play --help)";
    return false;
  }
  if ((has("--json") || has("--jobs")) && o.mode != Mode::Info && o.mode != Mode::Rows) {
    error = std::string(has("--json") ? "--json" : "--jobs") + " goes with --info or --rows";
    return false;
  }
  if (o.mode == Mode::Info || o.mode == Mode::Rows) {
    for (const char* n :
         {"--seconds", "--start", "--loops", "--rate", "--force", "--format", "--stereo", "--gain", "--shuffle",
          "--repeat"})
      if (has(n)) {
        error = std::string(n) + " goes with playing or --render, not " + ModeName(o.mode);
        return false;
      }
  }
  if (o.mode == Mode::Play) {
    for (const char* n : {"--rate", "--force", "--format"})
      if (has(n)) {
        error = std::string(n) + " goes with --render";
        return false;
      }
  }
  if (o.mode == Mode::Render && o.loops == kLoopsForever) {
    error = "--loops forever goes with playing, not --render";
    return false;
  }
  if (o.samples && o.mode != Mode::Info) {
    error = "--samples goes with --info";
    return false;
  }
  if (o.message && o.mode != Mode::Info) {
    error = "--message goes with --info";
    return false;
  }
  if (o.mode == Mode::Render) {
    SoundFormat f = SoundFormat::Wav;
    if (!o.format.empty()) {
      SoundFormatNamed(o.format, f);
    } else if (o.out != "-" && !SoundFormatFor(o.out, f)) {
      std::string list;
      for (char c : SoundFormatList()) list += c == ' ' ? std::string(" .") : std::string(1, c);
      error = o.out + ": the extension names no sound format; OUT may end in ." + list +
              " (or --format NAME chooses one)";
      return false;
    }
    o.format = SoundFormatName(f);
    if (!o.rateGiven) o.rate = RateFor(f);
    if (!FormatTakesRate(f, o.rate)) {
      error = std::string("--rate for ") + SoundFormatTitle(f) + " is " + RatesOf(f) + " (got " +
              std::to_string(o.rate) + ")";
      return false;
    }
  }
  if (o.mode == Mode::Render && o.repeat) {
    error = "--repeat goes with playing, not --render";
    return false;
  }
  return true;
}

std::vector<std::string> PlayOrder(const PlayOptions& o) {
  std::vector<std::string> files = o.files;
  if (o.shuffle) {
    std::random_device seed;
    std::mt19937 random(seed());
    std::shuffle(files.begin(), files.end(), random);
  }
  return files;
}

}  // namespace hx
