// Scratch folders for the host tests.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace hosttest {

namespace fs = std::filesystem;

// A fresh folder under the build tree, removed again afterwards.
struct ScratchDir {
  explicit ScratchDir(const std::string& name)
      : path(fs::path(HX_BINARY_DIR) / "host-test-output" / (name + "-" + std::to_string(getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  fs::path path;
};

}  // namespace hosttest
