// The real songs a benchmark runs on: every .mod, .s3m, .xm and .it file
// below the folder HX_SONGS names, sorted (none without it).
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace benchsongs {

inline std::vector<std::string> SongFiles() {
  std::vector<std::string> songs;
  const char* dir = std::getenv("HX_SONGS");
  if (dir == nullptr) return songs;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (entry.is_regular_file() && (ext == ".mod" || ext == ".s3m" || ext == ".xm" || ext == ".it"))
      songs.push_back(entry.path().string());
  }
  std::sort(songs.begin(), songs.end());
  return songs;
}

}  // namespace benchsongs
