// The program's own code reaches the PC only through the platform layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

TEST(Layering, SystemCodeIncludesNothingOfTheMachineOrTheHosts) {
  namespace fs = std::filesystem;
  const std::regex forbidden(R"(#\s*include\s*[<"](machine|host|tests|tools)/)");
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
        EXPECT_FALSE(std::regex_search(line, forbidden)) << entry.path() << ":" << number << ": " << line;
      }
    }
  }
  EXPECT_GT(files, 0);
}

}  // namespace
