// halvex-play's inputs: playlists expanded into their files, a module read
// from standard input ("-"), and what a file that is no module we read is.
#pragma once

#include <string>
#include <vector>

namespace hx {

// The files to play: each argument as it stands, but a playlist (.m3u,
// .m3u8, .pls) gives the files it names, relative ones against its folder,
// and lists may name lists (up to a depth). What cannot be read is said on
// the standard error and leaves `failed` set; the other inputs stay.
std::vector<std::string> ExpandPlaylists(const std::vector<std::string>& inputs, bool& failed);

// The module read from standard input, kept in a file of its own for as long
// as the object lives (the virtual PC reads its modules from a folder).
class StandardInputCopy {
 public:
  StandardInputCopy() = default;
  ~StandardInputCopy();
  StandardInputCopy(const StandardInputCopy&) = delete;
  StandardInputCopy& operator=(const StandardInputCopy&) = delete;
  // Reads all of standard input; false with the reason (a terminal, an
  // empty input, a read that failed, a module too large).
  bool Take(std::string& error);
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
};

// A known kind of file that the player does not read, by its signature
// ("an MTM module", "an MP3 file"); empty when the file is none of them.
std::string KnownUnreadFormat(const std::string& path);

}  // namespace hx
