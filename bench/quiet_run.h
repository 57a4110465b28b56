// halvex-play run inside a benchmark, its output kept off the benchmark's.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/play/play.h"

namespace benchrun {

// Runs halvex-play with its standard output and error sent nowhere; its
// exit code.
inline int RunQuietly(const std::vector<std::string>& args) {
  std::fflush(stdout);
  std::fflush(stderr);
  const int out = dup(STDOUT_FILENO), err = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  close(null);
  const int code = hx::HalvexPlayMain(args);
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  close(out);
  close(err);
  return code;
}

}  // namespace benchrun
