// The program's own code reaches the PC only through the platform layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(Layering, SystemCodeIncludesNothingOfTheMachineOrTheHosts) {
  namespace fs = std::filesystem;
  // An include of another layer's header: #include "machine/..." and the like.
  auto forbidden = [](const std::string& line) {
    // The search is plain text on one line, so an include inside a comment counts as well.
    size_t at = line.find("#include");
    if (at == std::string::npos) return false;
    std::string rest = line.substr(at + 8);
    // Strips blanks and the opening quote or bracket, so `#include "machine/pic.h"` leaves
    // `machine/pic.h"`. With nothing left to keep, the search gives npos and the erase empties the
    // string.
    rest.erase(0, rest.find_first_not_of(" \t<\""));
    for (const char* dir : {"machine/", "host/", "tests/", "tools/"}) {
      // Searching backwards from position 0 can match only at the start, so `platform/machine/x.h`
      // would pass.
      if (rest.rfind(dir, 0) == 0) return true;
    }
    return false;
  };
  int files = 0;
  for (const char* dir : {"intro", "screen", "player", "assets"}) {
    fs::path root = fs::path(HX_SOURCE_DIR) / dir;
    // The iterator throws on a folder that does not exist.
    if (!fs::exists(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      auto ext = entry.path().extension();
      if (ext != ".h" && ext != ".cpp") continue;
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      int number = 0;
      while (std::getline(in, line)) {
        ++number;
        EXPECT_FALSE(forbidden(line)) << entry.path() << ":" << number << ": " << line;
      }
    }
  }
  // With a wrong source path every folder is skipped and nothing is checked; this keeps such a run
  // from passing.
  EXPECT_GT(files, 0);
}

// The hosts talk to the player through its interface only, never its parts.
TEST(Layering, HostsReachThePlayerOnlyThroughItsInterface) {
  namespace fs = std::filesystem;
  int includes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(HX_SOURCE_DIR) / "host")) {
    auto ext = entry.path().extension();
    if (ext != ".h" && ext != ".cpp") continue;
    std::ifstream in(entry.path());
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      size_t at = line.find("#include");
      if (at == std::string::npos) continue;
      std::string rest = line.substr(at + 8);
      rest.erase(0, rest.find_first_not_of(" \t<\""));
      if (rest.rfind("player/", 0) != 0) continue;
      ++includes;
      // Compares a prefix, because the closing quote is still at the end of the text.
      EXPECT_EQ(rest.rfind("player/player.h", 0), 0u) << entry.path() << ":" << number << ": " << line;
    }
  }
  // Fails when the scan met no player include at all, which would leave the check above untested.
  EXPECT_GT(includes, 0);
}

// The hosts' shared part serves both programs and knows neither; the two
// programs' folders know the shared part, not each other.
TEST(Layering, EachProgramsHostIncludesOnlyItsOwnFolderAndTheSharedPart) {
  namespace fs = std::filesystem;
  const struct {
    const char* folder;
    std::vector<std::string> barred;
  } rules[] = {
      {"host/common", {"host/intro/", "host/play/", "host/web/"}},
      {"host/intro", {"host/play/", "host/web/"}},
      {"host/play", {"host/intro/", "host/web/"}},
  };
  int hostIncludes = 0;
  for (const auto& rule : rules) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(HX_SOURCE_DIR) / rule.folder)) {
      auto ext = entry.path().extension();
      if (ext != ".h" && ext != ".cpp") continue;
      std::ifstream in(entry.path());
      std::string line;
      int number = 0;
      while (std::getline(in, line)) {
        ++number;
        size_t at = line.find("#include");
        if (at == std::string::npos) continue;
        std::string rest = line.substr(at + 8);
        rest.erase(0, rest.find_first_not_of(" \t<\""));
        if (rest.rfind("host/", 0) != 0) continue;
        ++hostIncludes;
        // Every host header lives in one of the folders.
        EXPECT_NE(rest.find('/', 5), std::string::npos) << entry.path() << ":" << number << ": " << line;
        for (const auto& barred : rule.barred) {
          EXPECT_NE(rest.rfind(barred, 0), 0u) << entry.path() << ":" << number << ": " << line;
        }
      }
    }
  }
  EXPECT_GT(hostIncludes, 0);
}

// The project's headers a file includes, by path from the source folder.
std::vector<std::string> ProjectIncludes(const std::filesystem::path& file) {
  std::vector<std::string> found;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("#include \"");
    if (at == std::string::npos) continue;
    const size_t from = at + 10;
    const size_t to = line.find('"', from);
    if (to != std::string::npos) found.push_back(line.substr(from, to - from));
  }
  return found;
}

// halvex-play plays, renders and describes modules through the player
// library's interface alone: nothing in its folder, nor in the shared part
// it uses (followed from its includes), reaches the machine, the player or
// the library's insides. The shared part may keep what only the intro uses.
TEST(Layering, ThePlayerProgramReachesModulesOnlyThroughTheLibrary) {
  namespace fs = std::filesystem;
  const fs::path root(HX_SOURCE_DIR);
  auto barred = [](const std::string& include) {
    if (include == "libhalvex/halvex.h" || include == "libhalvex/halvex.hpp") return false;
    for (const char* dir : {"machine/", "player/", "platform/", "libhalvex/", "intro/", "screen/", "assets/"})
      if (include.rfind(dir, 0) == 0) return true;
    return false;
  };
  std::vector<std::string> pending;
  for (const auto& entry : fs::directory_iterator(root / "host/play")) {
    const auto ext = entry.path().extension();
    if (ext == ".h" || ext == ".cpp") pending.push_back(fs::relative(entry.path(), root).string());
  }
  ASSERT_FALSE(pending.empty());
  std::set<std::string> seen;
  int shared = 0;
  while (!pending.empty()) {
    const std::string file = pending.back();
    pending.pop_back();
    if (!seen.insert(file).second || !fs::exists(root / file)) continue;
    for (const std::string& include : ProjectIncludes(root / file)) {
      if (include.rfind("host/common/", 0) == 0) {
        // The shared header, and the code behind it.
        if (!seen.count(include)) ++shared;
        pending.push_back(include);
        pending.push_back(fs::path(include).replace_extension(".cpp").string());
        continue;
      }
      EXPECT_FALSE(barred(include)) << file << " includes " << include;
    }
  }
  EXPECT_GT(shared, 0) << "the program uses the shared part";
}

}  // namespace

