#include "tests/fuzz/formats.h"

#include <algorithm>
#include <cstring>

#include "player/loading/mod.h"

namespace fuzz {

// One line a format: its name, where its signature sits, and the signatures
// it may carry (one is picked by the input's own byte there, so that the
// fuzzer can reach each).
const Format kFormats[] = {
    {"mod", 1080, {"M.K.", "M!K!", "FLT4", "FLT8", "OCTA", "CD81", "6CHN", "8CHN", "16CH", "32CH", "2CHN"}},
    {"s3m", 44, {"SCRM"}},
    {"xm", 0, {"Extended Module:"}},
    {"it", 0, {"IMPM"}},
};
const size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

const Format* FindFormat(const std::string& name) {
  for (const Format& f : kFormats) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

namespace {

// MOD signatures are tested first: another format's input must not carry one.
constexpr size_t kModSignatureAt = 1080;

void EraseModSignature(std::vector<uint8_t>& bytes) {
  if (bytes.size() >= kModSignatureAt + 4 && ModSignatureChannels(bytes.data() + kModSignatureAt) >= 0)
    bytes[kModSignatureAt + 3] = 0;
}

}  // namespace

void Shape(const Format& format, std::vector<uint8_t>& bytes) {
  if (format.offset != kModSignatureAt) EraseModSignature(bytes);
  size_t choices = 0;
  while (choices < kMaxSignatures && format.signatures[choices] != nullptr) ++choices;
  if (choices == 0) return;
  const uint8_t pick = bytes.size() > format.offset ? bytes[format.offset] : 0;
  const char* signature = format.signatures[pick % choices];
  const size_t length = std::strlen(signature);
  if (bytes.size() < format.offset + length) bytes.resize(format.offset + length, 0);
  std::memcpy(bytes.data() + format.offset, signature, length);
}

bool ChooseTarget(const std::string& name, Target& out) {
  const size_t dash = name.find('-');
  const std::string kind = name.substr(0, dash);
  out = Target{};
  if (kind == "read") out.entry = &ReadTarget;
  else if (kind == "play") out.entry = &PlayTarget;
  else return false;
  if (dash == std::string::npos) return true;
  out.format = FindFormat(name.substr(dash + 1));
  return out.format != nullptr;
}

int RunTarget(const Target& target, const uint8_t* data, size_t size) {
  if (target.format == nullptr) return target.entry(data, size);
  static std::vector<uint8_t> shaped;
  shaped.assign(data, data + size);
  Shape(*target.format, shaped);
  return target.entry(shaped.data(), shaped.size());
}

std::vector<std::string> TargetNames() {
  std::vector<std::string> names;
  for (const char* kind : {"read", "play"}) {
    names.push_back(kind);
    for (const Format& f : kFormats) names.push_back(std::string(kind) + "-" + f.name);
  }
  return names;
}

}  // namespace fuzz
