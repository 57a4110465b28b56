// The fuzz targets by name: "read" and "play" take any bytes; "read-xm",
// "play-mod" and the like hold every input to one format's reader by writing
// the format's signature into it (the name of a kept finding's directory says
// which, since the input is kept as the fuzzer gave it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/targets.h"

namespace fuzz {

constexpr size_t kMaxSignatures = 12;

struct Format {
  const char* name;
  size_t offset;
  const char* signatures[kMaxSignatures];
};
extern const Format kFormats[];
extern const size_t kFormatCount;

const Format* FindFormat(const std::string& name);
// Writes one of the format's signatures into the bytes (growing them to
// hold it when they are shorter).
void Shape(const Format& format, std::vector<uint8_t>& bytes);

struct Target {
  int (*entry)(const uint8_t*, size_t) = nullptr;
  const Format* format = nullptr;  // none: the bytes as they are
};
// False for a name that is no target.
bool ChooseTarget(const std::string& name, Target& out);
int RunTarget(const Target& target, const uint8_t* data, size_t size);
// Every target: each kind alone, then with each format.
std::vector<std::string> TargetNames();

}  // namespace fuzz
