// Whole-file output for the song compiler: a file appears under its name only
// once all of it is written, so an interrupted run or a full disk never leaves
// half a song or half a preview behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace song {

// Writes `bytes` under a temporary name beside `path`, flushes it to disk and
// renames it over `path`. On failure nothing is left but what `path` held
// before, and `error` says what went wrong.
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

// Ctrl-C or SIGTERM while a file is being written removes its temporary file
// before the program ends.
void RemoveTemporaryFilesOnStop();

}  // namespace song
