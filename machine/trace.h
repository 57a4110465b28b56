// A record of what the program did on the machine, for tests.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/scheduler.h"

namespace vpc {

enum class TraceKind : uint8_t {
  In8,
  In16,
  Out8,
  Out16,
  Cli,
  Sti,
  InterruptEnter,  // port: the vector
  InterruptLeave,  // port: the vector
  SetVector,       // port: the vector
  BiosWait,        // value: microseconds
  VideoMode,       // value: the mode
  Marker,          // value: a number a test or the host chose
};

struct TraceRecord {
  Nanos time;
  TraceKind kind;
  uint16_t port;
  uint32_t value;
  bool operator==(const TraceRecord&) const = default;
};

class Trace {
 public:
  bool enabled = false;
  std::vector<TraceRecord> records;
  // On every port access: the test stays where it is called, the
  // recording apart.
  void Add(Nanos time, TraceKind kind, uint16_t port, uint32_t value) {
    if (enabled) Record(TraceRecord{time, kind, port, value});
  }
  void Clear() { records.clear(); }

 private:
  [[gnu::noinline]] void Record(const TraceRecord& record) { records.push_back(record); }
};

}  // namespace vpc
