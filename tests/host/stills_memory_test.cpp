// A whole recording with every scene's still at the largest size, run as the
// program itself: its peak memory stays within a bound far below what a
// stills run once took (2.7 GB), and far above what it takes now (under
// 20 MB), so that a return of the growth fails here.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/scratch_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr long kPeakBoundKiB = 1024 * 1024;  // the sanitizer's shadow memory on top
#else
constexpr long kPeakBoundKiB = 256 * 1024;
#endif

TEST(StillsRun, PeakMemoryStaysBounded) {
  const std::string program = HX_BINARY_DIR "/host/halvex";
  if (!fs::exists(program)) GTEST_SKIP() << "halvex not built";
  hosttest::ScratchDir scratch("stills-memory");
  const std::string out = (scratch.path / "out").string();
  std::vector<std::string> args{program, "--record", out, "--stills", "scenes", "--still-size", "1280x960", "--quiet"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Every scene's still was written.
  int stills = 0;
  for (const auto& e : fs::directory_iterator(out)) stills += e.path().extension() == ".png" ? 1 : 0;
  EXPECT_EQ(stills, 26);
  EXPECT_LT(usage.ru_maxrss, kPeakBoundKiB) << "peak " << usage.ru_maxrss / 1024 << " MiB";
  RecordProperty("peak_kib", static_cast<int>(usage.ru_maxrss));
}

}  // namespace
