// The page's time display, run by node as the page defines it: minutes and
// seconds, and hours from an hour on, as the player program shows times.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string ClockFunction() {
  std::ifstream in(std::string(HX_SOURCE_DIR) + "/host/web/page.js");
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t from = page.find("function clock(");
  if (from == std::string::npos) return "";
  const size_t to = page.find("\n}\n", from);
  return to == std::string::npos ? "" : page.substr(from, to + 2 - from);
}

TEST(PageClock, MinutesAndSecondsThenHours) {
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no node";
  const std::string clock = ClockFunction();
  ASSERT_FALSE(clock.empty()) << "page.js has no clock()";
  const std::string script = std::string(HX_BINARY_DIR) + "/page-clock-test.js";
  {
    std::ofstream out(script);
    out << clock << "\n"
        << "const cases = [[-1, '-:--'], [0, '0:00'], [59.99, '0:59'], [83.9, '1:23'], [3599.9, '59:59'],\n"
        << "  [3600, '1:00:00'], [3725, '1:02:05'], [36000, '10:00:00']];\n"
        << "let bad = 0;\n"
        << "for (const [t, want] of cases) { const got = clock(t);\n"
        << "  if (got !== want) { console.log(t + ': ' + got + ', not ' + want); bad++; } }\n"
        << "process.exit(bad ? 1 : 0);\n";
  }
  const std::string command = "node " + script + " 2>&1";
  std::FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string said;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) said += buf;
  EXPECT_EQ(pclose(p), 0) << said;
  std::remove(script.c_str());
}

}  // namespace
