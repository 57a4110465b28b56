// The program's own code reaches the PC only through the platform layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(Layering, SystemCodeIncludesNothingOfTheMachineOrTheHosts) {
  namespace fs = std::filesystem;
  // An include of another layer's header: #include "machine/..." and the like.
  auto forbidden = [](const std::string& line) {
    size_t at = line.find("#include");
    if (at == std::string::npos) return false;
    std::string rest = line.substr(at + 8);
    rest.erase(0, rest.find_first_not_of(" \t<\""));
    for (const char* dir : {"machine/", "host/", "tests/", "tools/"}) {
      if (rest.rfind(dir, 0) == 0) return true;
    }
    return false;
  };
  int files = 0;
  for (const char* dir : {"intro", "screen", "player", "assets"}) {
    fs::path root = fs::path(HX_SOURCE_DIR) / dir;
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
      EXPECT_EQ(rest.rfind("player/player.h", 0), 0u) << entry.path() << ":" << number << ": " << line;
    }
  }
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

}  // namespace
