// halvex-play --info and --rows: what the library says of each file, many
// files in one process, in the order given, on as many threads as asked.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/play/play_options.h"
#include "libhalvex/halvex.h"

namespace hx {

// How the program names its inputs: why one cannot be tried (empty when it
// can), and the file it reads for it ("-" is a copy of standard input).
struct InputNames {
  std::function<std::string(const std::string&)> problem;
  std::function<std::string(const std::string&)> path;
};

// Describes every file of the options; 1 when any failed.
int DescribeAll(const PlayOptions& o, const InputNames& inputs);

using ModulePtr = std::unique_ptr<halvex_module, decltype(&halvex_close)>;
// The module of `file` (read from `path`) with the options' settings and at
// their subsong, or null after saying on `err` why not. Samples stored
// smaller to fit the card are said there too, unless `tellFit` is false.
ModulePtr OpenModule(const PlayOptions& o, const std::string& file, const std::string& path, std::ostream& err,
                     bool tellFit = true);

// The song's message, a line each: its own (IT), with `own` set; else the
// names of its instruments and samples, where MOD, S3M and XM songs write
// their credits. Blanks at the ends of lines and empty lines at the end are
// left out.
std::vector<std::string> MessageLines(halvex_module* m, bool& own);

}  // namespace hx
