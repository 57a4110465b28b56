// halvex-play --info and --rows on the library: a block (or a JSON object)
// for each file, in the order given, read on as many threads as asked.
#include "host/play/describe.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/play/inputs.h"
#include "libhalvex/halvex.h"

namespace hx {

namespace {

// Each file gets a Run of its own with a copy of the options, so the worker threads share none of
// this and need no lock for it.
struct Run {
  PlayOptions options;
  std::string file;  // as the user gave it
  int exitCode = 0;
};

// Writes to the stream it is given and not to std::cerr, so that a worker's messages can be held
// back until its file's turn. The exit code set here is what later marks the file's report as
// failed.
void Fail(Run& run, std::ostream& err, const std::string& message) {
  err << "halvex-play: " << run.file << ": " << message << "\n";
  run.exitCode = 1;
}

// `subsong` counts from 0 here, while the options count from 1. The library's defaults are filled
// in first, so fields not set below keep them.
halvex_settings SettingsFor(const PlayOptions& o, int subsong) {
  halvex_settings s;
  halvex_settings_init(&s);
  s.arithmetic = o.exact ? HALVEX_ARITHMETIC_EXACT : HALVEX_ARITHMETIC_AS_BUILT;
  s.card = LaterCard(o) ? HALVEX_CARD_LATER : HALVEX_CARD_FIRST;
  s.low_pass = o.lowPass ? 1 : 0;
  s.subsong = subsong;
  // A negative value means that no separation was asked for, and the library's default stays.
  if (o.stereo >= 0) s.stereo_separation = halvex_separation_for_percent(o.stereo);
  s.gain_db = o.gainDb;
  // Passes through the song before it ends, as the options ask.
  if (o.loops == kLoopsForever) s.loops = HALVEX_LOOP_FOREVER;
  else s.loops = o.loops > 0 ? o.loops : (o.seconds > 0 ? 255 : 1);
  return s;
}

// In the possessive because a number of bytes follows it, in OpenRun's note and in the "card fit"
// line.
std::string CardName(const PlayOptions& o) { return LaterCard(o) ? "the later card's" : "the first card's"; }

// Only 1 takes the singular: 0 gives "0 samples".
std::string Samples(int n) { return std::to_string(n) + (n == 1 ? " sample" : " samples"); }

// "1 sample stored as 8-bit, 3 samples at half their rate or less".
std::string ReductionText(const halvex_card_fit& f) {
  std::string text;
  if (f.to_8bit > 0) text = Samples(f.to_8bit) + " stored as 8-bit";
  // The comma depends on whether the first part is there: 0 and 2 give "2 samples at half their
  // rate or less" with nothing before it. Both at zero end as "nothing reduced", which the "card
  // fit" line prints for a module that fits as it is.
  if (f.halved > 0) text += (text.empty() ? "" : ", ") + Samples(f.halved) + " at half their rate or less";
  return text.empty() ? "nothing reduced" : text;
}

// Why the library refused a module, in the program's words.
std::string RefusalText(int error, int format, const std::string& path) {
  switch (error) {
    case HALVEX_ERROR_UNKNOWN_FORMAT: {
      // What it is, when we know the kind, and what the player reads.
      std::string read;
      // Counts through the codes from MOD to IT, so the list of readable formats depends on these
      // codes being consecutive. A format added outside this range would be missing from the
      // message.
      for (int code = HALVEX_FORMAT_MOD; code <= HALVEX_FORMAT_IT; ++code)
        read += (read.empty() ? "" : ", ") + std::string(halvex_format_name(code));
      // An empty answer means the file's kind is not recognised, and the message then says only
      // that the player does not read it.
      const std::string kind = KnownUnreadFormat(path);
      return (kind.empty() ? std::string("not a module of a format the player reads")
                           : kind + ", a format the player does not read") +
             " (it reads " + read + ")";
    }
    case HALVEX_ERROR_NOT_PLAYED:
    case HALVEX_ERROR_NO_ORDERS:
    case HALVEX_ERROR_NO_PATTERNS:
    case HALVEX_ERROR_NO_CHANNELS:
      // A module that loads but holds nothing to play.
      return std::string(halvex_format_name(format)) + " module, " + halvex_error_message(error);
    default: return halvex_error_message(error);
  }
}

// The run's module at the subsong asked for, or null after saying why not.
ModulePtr OpenRun(Run& run, const std::string& path, std::ostream& err, bool tellFit = true) {
  // The user counts subsongs from 1 and the library from 0, and an unset option means the first.
  // The number of subsongs is known only once a module is open, so the file is opened at its first
  // subsong and, for a later one, opened again.
  const int wanted = run.options.subsong > 0 ? run.options.subsong : 1;
  halvex_settings settings = SettingsFor(run.options, 0);
  halvex_module* m = nullptr;
  // Filled by the library even when it refuses the file, which lets RefusalText name the format of
  // a module that has nothing to play. The starting value covers a file whose format was not
  // found.
  int format = HALVEX_FORMAT_NONE;
  const int error = halvex_open_file(path.c_str(), &settings, &m, &format);
  if (error != HALVEX_OK) {
    Fail(run, err, RefusalText(error, format, path));
    return ModulePtr(nullptr, &halvex_close);
  }
  // From here the module has an owner, so the early return below closes it too.
  ModulePtr module(m, &halvex_close);
  // Samples stored smaller to fit the card.
  halvex_card_fit fit;
  // Being reduced to fit the card is a note and not a failure: the exit code stays as it is.
  // Callers that do not want the note pass `tellFit` as false.
  halvex_get_card_fit(m, &fit);
  if (tellFit && (fit.to_8bit > 0 || fit.halved > 0))
    err << "halvex-play: " << run.file << ": the samples need " << fit.needed << " bytes of " << CardName(run.options)
        << " " << fit.available << ": " << ReductionText(fit) << "\n";
  const int subsongs = halvex_subsong_count(m);
  // Asking for subsong 3 of a song with 2 fails here with both numbers in the message, so the
  // second open never sees an index out of range.
  if (wanted > subsongs) {
    Fail(run, err,
         "no subsong " + std::to_string(wanted) + ": the song has " + std::to_string(subsongs) +
             (subsongs == 1 ? " subsong" : " subsongs"));
    return ModulePtr(nullptr, &halvex_close);
  }
  if (wanted == 1) return module;
  settings.subsong = wanted - 1;
  // Closes the first module before the second is opened, so that the song is not held in memory
  // twice.
  module.reset();
  if (halvex_open_file(path.c_str(), &settings, &m, nullptr) != HALVEX_OK) m = nullptr;
  return ModulePtr(m, &halvex_close);
}

// Leaves the exit code alone, since a song without an end can still be described. `what` completes
// the sentence with what that means for the output at hand.
void SayTooLong(const Run& run, std::ostream& err, const char* what) {
  err << "halvex-play: " << run.file << ": the song does not end within an hour; " << what << "\n";
}

// Text as a JSON string.
std::string Json(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned, because bytes from 0x80 up could otherwise be negative and count as control
  // characters. They are copied unchanged, so the JSON is UTF-8 only where the text already is.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// What one file gives for --info or --rows: its lines for the standard
// output and the standard error, kept until it is its turn to be printed.
struct Report {
  std::string out, err;
  // A note in `err` does not by itself make a failure; this flag follows the run's exit code.
  bool failed = false;
};

// `format` must take exactly one double: "%.3f" with 12.5 gives "12.500". Longer results are cut
// at 63 characters.
std::string Number(const char* format, double value) {
  char b[64];
  std::snprintf(b, sizeof b, format, value);
  return b;
}

// The duration comes from InfoOf, which also needs it for its note. A negative duration, here or
// for a subsong, is printed as "unknown".
std::string InfoLines(const Run& run, halvex_module* m, double duration) {
  std::string out;
  auto line = [&](const char* key, const std::string& value) { out += std::string(key) + ": " + value + "\n"; };
  line("name", halvex_title(m));
  line("format", halvex_format_name(halvex_format(m)));
  line("orders", std::to_string(halvex_order_count(m)));
  line("patterns", std::to_string(halvex_pattern_count(m)));
  line("patterns played", std::to_string(halvex_patterns_played(m)));
  line("instruments", std::to_string(halvex_instrument_count(m)));
  line("channels", std::to_string(halvex_channel_count(m)));
  line("used channels", std::to_string(halvex_used_channels(m)));
  // These lines appear for IT modules alone; they tell how much of the song asks for things the
  // card or the player does not do.
  if (halvex_format(m) == HALVEX_FORMAT_IT) {
    halvex_unsupported u;
    halvex_get_unsupported(m, &u);
    line("samples", std::to_string(halvex_module_sample_count(m)));
    line("filters", std::to_string(u.filter_instruments) + " instruments and " + std::to_string(u.filter_commands) +
                        " pattern commands ask for a resonant filter, which the card lacks");
    line("MIDI macros", std::to_string(u.midi_commands) + " pattern commands send MIDI messages, which are ignored");
  }
  line("mode", run.options.exact ? "exact" : "as-built");
  line("card", LaterCard(run.options) ? "later" : "first");
  line("card memory", std::to_string(halvex_card_memory(m)));
  halvex_card_fit fit;
  halvex_get_card_fit(m, &fit);
  line("card fit", std::to_string(fit.needed) + " of " + CardName(run.options) + " " + std::to_string(fit.available) +
                       " bytes needed; " + ReductionText(fit));
  line("module bytes", std::to_string(halvex_module_bytes(m)));
  if (run.options.samples) {
    for (int i = 0; i < halvex_instrument_count(m); ++i) {
      // Instruments and samples are numbered from 1 in the text and from 0 in the library: the
      // first sample of the second instrument is "sample 2.1".
      line(("instrument " + std::to_string(i + 1)).c_str(), halvex_instrument_name(m, i));
      for (int s = 0; s < halvex_sample_count(m, i); ++s)
        line(("sample " + std::to_string(i + 1) + "." + std::to_string(s + 1)).c_str(), halvex_sample_name(m, i, s));
    }
  }
  // The song's own message always; with --message, where the song has none,
  // the names its instruments and samples carry.
  bool own = false;
  // MessageLines sets `own` before the loop's body first runs, because the range is evaluated once
  // at the start. The test below can therefore rely on it.
  for (const std::string& text : MessageLines(m, own))
    if (own || run.options.message) line("message", text);
  line("duration", duration >= 0 ? Number("%.3f", duration) : "unknown");
  const int subsongs = halvex_subsong_count(m);
  line("subsongs", std::to_string(subsongs));
  // A song with a single subsong gets only the count, since its one length would repeat the
  // duration.
  for (int i = 0; subsongs > 1 && i < subsongs; ++i) {
    const double length = halvex_subsong_duration(m, i);
    line(("subsong " + std::to_string(i + 1)).c_str(), length >= 0 ? Number("%.3f", length) : "unknown");
  }
  return out;
}

std::string InfoJson(const Run& run, halvex_module* m, double duration) {
  // The first key is written by hand without a comma, so that each field after it can begin with
  // one.
  std::string out = "{\"file\":" + Json(run.file);
  // `value` goes in as it is: numbers are passed as digits, while text has to go through Json
  // first, or its quotes would be missing and its special characters would break the object.
  auto field = [&](const char* key, const std::string& value) { out += std::string(",\"") + key + "\":" + value; };
  field("name", Json(halvex_title(m)));
  field("format", Json(halvex_format_name(halvex_format(m))));
  field("tracker", Json(halvex_tracker(m)));
  field("message", Json(halvex_message(m)));
  field("orders", std::to_string(halvex_order_count(m)));
  field("patterns", std::to_string(halvex_pattern_count(m)));
  field("patterns_played", std::to_string(halvex_patterns_played(m)));
  field("instruments", std::to_string(halvex_instrument_count(m)));
  field("channels", std::to_string(halvex_channel_count(m)));
  field("used_channels", std::to_string(halvex_used_channels(m)));
  field("mode", Json(run.options.exact ? "exact" : "as-built"));
  field("card", Json(LaterCard(run.options) ? "later" : "first"));
  field("card_memory", std::to_string(halvex_card_memory(m)));
  field("module_bytes", std::to_string(halvex_module_bytes(m)));
  // JSON has no word for an unknown length, so a negative duration becomes null, as it does in the
  // list of subsongs.
  field("duration", duration >= 0 ? Number("%.3f", duration) : "null");
  halvex_card_fit fit;
  halvex_get_card_fit(m, &fit);
  field("card_memory_needed", std::to_string(fit.needed));
  field("card_memory_size", std::to_string(fit.available));
  field("samples_as_8bit", std::to_string(fit.to_8bit));
  field("samples_at_lower_rates", std::to_string(fit.halved));
  const int subsongs = halvex_subsong_count(m);
  // Unlike in the text form, the lengths are listed even for a single subsong, so a reader finds
  // the number of subsongs as the length of this array.
  std::string lengths = "[";
  for (int i = 0; i < subsongs; ++i) {
    const double length = halvex_subsong_duration(m, i);
    if (i > 0) lengths += ',';
    lengths += length >= 0 ? Number("%.3f", length) : "null";
  }
  field("subsongs", lengths + "]");
  if (run.options.samples) {
    // One object for each instrument, in the library's order, with its samples nested inside; the
    // position in the array takes the place of the numbers in the text form.
    std::string list = "[";
    for (int i = 0; i < halvex_instrument_count(m); ++i) {
      if (i > 0) list += ',';
      list += "{\"name\":" + Json(halvex_instrument_name(m, i)) + ",\"samples\":[";
      for (int s = 0; s < halvex_sample_count(m, i); ++s) {
        if (s > 0) list += ',';
        list += Json(halvex_sample_name(m, i, s));
      }
      list += "]}";
    }
    field("instrument_names", list + "]");
  }
  return out + "}\n";
}

// A song that is too long still gets its full description. The note about it goes to the error
// text only, which keeps the JSON on the standard output readable by programs.
void InfoOf(Run& run, halvex_module* m, Report& r) {
  const double duration = halvex_duration(m);
  r.out = run.options.json ? InfoJson(run, m, duration) : InfoLines(run, m, duration);
  if (duration == HALVEX_DURATION_TOO_LONG) {
    std::ostringstream err;
    SayTooLong(run, err, "its duration is unknown");
    r.err += err.str();
  }
}

void RowsOf(Run& run, halvex_module* m, Report& r) {
  // The library calls back through a plain function pointer, which cannot carry captures, so what
  // the callback needs travels in this struct by way of `user`.
  struct Rows {
    std::string text;
    bool json;
    bool first = true;
  } rows{"", run.options.json};
  halvex_list_rows(
      m,
      [](void* user, double seconds, int order, int row) {
        auto* r = static_cast<Rows*>(user);
        char b[64];
        // The comma goes before each row but the first, giving "[0.000,0,0],[0.120,0,1]", which
        // the brackets added afterwards turn into an array.
        if (r->json) std::snprintf(b, sizeof b, "%s[%.3f,%d,%d]", r->first ? "" : ",", seconds, order, row);
        else std::snprintf(b, sizeof b, "%.3f %d %d\n", seconds, order, row);
        r->first = false;
        r->text += b;
      },
      &rows);
  r.out = run.options.json ? "{\"file\":" + Json(run.file) + ",\"rows\":[" + rows.text + "]}\n" : rows.text;
  // Rows gathered up to the limit are kept and printed, and the note says that the list is cut.
  if (halvex_duration(m) == HALVEX_DURATION_TOO_LONG) {
    std::ostringstream err;
    SayTooLong(run, err, "its first hour's rows are listed");
    r.err += err.str();
  }
}

// Touches nothing but its arguments and its own locals and prints nothing itself, which is how
// several threads can run it side by side.
Report Describe(const PlayOptions& o, const InputNames& inputs, const std::string& file) {
  Report r;
  Run run;
  run.options = o;
  run.file = file;
  std::ostringstream err;
  std::string problem = inputs.problem(file);
  if (!problem.empty()) {
    // Written here directly because Fail would put the file's name in front of it.
    err << "halvex-play: " << problem << "\n";
    run.exitCode = 1;
  } else if (ModulePtr m = OpenRun(run, inputs.path(file), err)) {
    // The module lives until the end of this if statement, so it is closed before the report is
    // put together; by then the report holds only copied text.
    if (o.mode == Mode::Info) InfoOf(run, m.get(), r);
    else RowsOf(run, m.get(), r);
  }
  // What opening the file had to say comes before the notes on its duration.
  r.err = err.str() + r.err;
  r.failed = run.exitCode != 0;
  // A program reading the JSON gets an object for a failed file too. Its error is the message
  // without the program's name: "halvex-play: a.it: file too short" becomes "a.it: file too
  // short".
  if (r.failed && o.json) {
    std::string message = r.err;
    const std::string prefix = "halvex-play: ";
    if (message.rfind(prefix, 0) == 0) message.erase(0, prefix.size());
    while (!message.empty() && message.back() == '\n') message.pop_back();
    r.out = "{\"file\":" + Json(file) + ",\"error\":" + Json(message) + "}\n";
  }
  return r;
}

// Every file described in the order given, on as many threads as asked;
// each file's lines are printed as soon as those before it are.
int DescribeAllFiles(const PlayOptions& o, const InputNames& inputs) {
  const std::vector<std::string>& files = o.files;
  // Sized for all files before a thread starts, so that no worker makes the vector grow while
  // another writes to it.
  std::vector<Report> reports(files.size());
  // A vector of bool packs its elements as bits, so neighbouring files share a byte; reads and
  // writes by several threads have to hold the lock.
  std::vector<bool> done(files.size(), false);
  std::mutex lock;
  std::condition_variable ready;
  std::atomic<size_t> next{0};
  auto work = [&] {
    // Taking the old value and adding one is a single atomic step, so no two workers get the same
    // file. A worker stops at the first index past the end.
    for (size_t i; (i = next.fetch_add(1)) < files.size();) {
      // Done before the lock is taken, so that the slow part of the work runs in parallel; the
      // lock covers only the handing over.
      Report r = Describe(o, inputs, files[i]);
      std::lock_guard hold(lock);
      reports[i] = std::move(r);
      done[i] = true;
      ready.notify_all();
    }
  };
  std::vector<std::thread> workers;
  // Never more threads than files: 8 jobs for 3 files start 3. A job count of 0 or less counts as
  // 1.
  const size_t threads = std::min<size_t>(static_cast<size_t>(std::max(1, o.jobs)), files.size());
  // For a single thread no worker is started, and the loop below describes each file itself just
  // before printing it.
  for (size_t t = 0; t < threads && threads > 1; ++t) workers.emplace_back(work);
  bool failed = false;
  // Only this thread prints, going through the files by index. A later file that is finished early
  // waits in `reports`.
  for (size_t i = 0; i < files.size(); ++i) {
    Report r;
    if (workers.empty()) {
      r = Describe(o, inputs, files[i]);
    } else {
      std::unique_lock hold(lock);
      // A notification may be for some other file, so the wait checks this file's own mark. If it
      // is already set, there is no wait at all.
      ready.wait(hold, [&] { return done[i]; });
      // Moved out so that the text is not kept until the end. The lock is let go at the end of
      // this branch, and slow output does not hold up the workers.
      r = std::move(reports[i]);
    }
    // Several files: a block for each, headed by its name.
    if (files.size() > 1 && !o.json) std::cout << (i > 0 ? "\n" : "") << "file: " << files[i] << "\n";
    std::cout << r.out << std::flush;
    std::cerr << r.err << std::flush;
    // A failed file does not stop the rest; it only turns the final exit code into 1.
    failed = failed || r.failed;
  }
  // Needed before the vectors, the lock and the condition the workers refer to go out of scope;
  // destroying a thread that was not joined would also end the program.
  for (std::thread& t : workers) t.join();
  return failed ? 1 : 0;
}

}  // namespace

// The song's message, a line each: its own (IT), with `own` set; else the
// names of its instruments and samples, where MOD, S3M and XM songs write
// their credits (a sample's name only where it adds to its instrument's).
// Blanks at the ends of lines and empty lines at the end are left out.
std::vector<std::string> MessageLines(halvex_module* m, bool& own) {
  std::vector<std::string> lines;
  auto add = [&](std::string line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    // Control characters inside a line become spaces, so one entry prints as exactly one line.
    for (char& c : line)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    lines.push_back(line);
  };
  const std::string message = halvex_message(m);
  own = !message.empty();
  if (own) {
    // Empty lines in the middle are kept: "a\n\nb" gives "a", "" and "b". What follows the last
    // line feed is added after the loop; if that is nothing, the trimming at the end removes it.
    size_t from = 0;
    for (size_t at; (at = message.find('\n', from)) != std::string::npos; from = at + 1)
      add(message.substr(from, at - from));
    add(message.substr(from));
  } else {
    for (int i = 0; i < halvex_instrument_count(m); ++i) {
      const std::string name = halvex_instrument_name(m, i);
      // Added even when empty, so that gaps the author left between lines of credits stay in the
      // list.
      add(name);
      for (int n = 0; n < halvex_sample_count(m, i); ++n) {
        const std::string sample = halvex_sample_name(m, i, n);
        // Sample names are considered for XM alone; for other formats the instrument names make up
        // the whole list.
        if (!sample.empty() && sample != name && halvex_format(m) == HALVEX_FORMAT_XM) add(sample);
      }
    }
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Returns 1 when at least one file failed, and 0 otherwise, also for an empty list.
int DescribeAll(const PlayOptions& o, const InputNames& inputs) { return DescribeAllFiles(o, inputs); }

// Gives other callers OpenRun's opening steps without a Run of their own. The exit code stays
// behind in the local Run, so a caller has to recognise failure by the null result.
ModulePtr OpenModule(const PlayOptions& o, const std::string& file, const std::string& path, std::ostream& err,
                     bool tellFit) {
  Run run;
  run.options = o;
  run.file = file;
  return OpenRun(run, path, err, tellFit);
}

}  // namespace hx
