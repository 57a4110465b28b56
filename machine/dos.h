// DOS: the memory block chain, files through a host folder, arguments.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace vpc {

class Machine;

class Dos {
 public:
  explicit Dos(Machine& machine);
  ~Dos();
  Dos(const Dos&) = delete;
  Dos& operator=(const Dos&) = delete;
  void Reset();

  // The largest file DOS can hold: sizes and positions are 32-bit.
  static constexpr uint64_t kLargestFile = 0xFFFFFFFFu;

  // Memory (paragraphs). Return DOS error codes.
  uint16_t Allocate(uint16_t paragraphs, uint16_t* segment, uint16_t* largest);
  uint16_t Resize(uint16_t segment, uint16_t paragraphs, uint16_t* largest);
  uint16_t Free(uint16_t segment);
  uint16_t LargestFree() const;

  // Files.
  uint16_t Open(const char* name, uint16_t* handle);
  uint16_t Seek(uint16_t handle, uint32_t position, uint32_t* newPosition);
  uint16_t Read(uint16_t handle, void* destination, uint16_t count, uint16_t* got);
  uint16_t Tell(uint16_t handle, uint32_t* position);
  uint16_t Close(uint16_t handle);
  size_t OpenFiles() const;

  // Arguments.
  uint16_t ArgCount() const { return static_cast<uint16_t>(args_.size()); }
  const char* ArgText(uint16_t index) const;
  void SetArguments(std::vector<std::string> args) { args_ = std::move(args); }

 private:
  struct Block {
    uint16_t segment;     // first paragraph of the block's memory
    uint16_t paragraphs;  // size
    bool used;
  };
  // A host file is read where it lies, on each read; a built-in one from
  // the program's own copy.
  struct File {
    int fd = -1;
    const std::vector<uint8_t>* builtin = nullptr;
    uint32_t size = 0;
    uint32_t position = 0;
  };
  void Coalesce();
  void CloseAll();
  uint16_t OpenFile(const std::string& name, File& out) const;

  Machine& machine_;
  std::vector<Block> blocks_;  // in address order, covering 1000h..A000h
  std::map<uint16_t, File> files_;
  std::vector<std::string> args_;
};

}  // namespace vpc
