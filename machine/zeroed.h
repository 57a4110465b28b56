// Buffers that start out zero without being written: their pages come from
// the system already clear and cost no memory until something is stored.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

// The address sanitizer watches heap blocks only: its builds keep even the
// large buffers on the heap.
#if defined(__EMSCRIPTEN__) || defined(__SANITIZE_ADDRESS__)
#define VPC_ZEROED_MAPPED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VPC_ZEROED_MAPPED 0
#endif
#endif
#ifndef VPC_ZEROED_MAPPED
#define VPC_ZEROED_MAPPED 1
#include <sys/mman.h>
#endif

namespace vpc {

template <class T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  explicit ZeroedAllocator(const ZeroedAllocator<U>&) {}
  // Large buffers are mapped from the system, whose fresh pages are zero
  // until written; calloc would hand back a heap block it must clear
  // whenever the allocator has raised its mapping threshold (it does after
  // a large block is freed), touching every page.
  static constexpr size_t kMappedBytes = size_t{1} << 20;
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
#if VPC_ZEROED_MAPPED
    if (n * sizeof(T) >= kMappedBytes) {
      void* p = mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      return static_cast<T*>(p);
    }
#endif
    void* p = std::calloc(n, sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, [[maybe_unused]] size_t n) {
#if VPC_ZEROED_MAPPED
    if (n * sizeof(T) >= kMappedBytes) {
      munmap(p, n * sizeof(T));
      return;
    }
#endif
    std::free(p);
  }
  // Elements made without a value keep calloc's zero: right for a buffer
  // sized once at its making, which is all these are for.
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  bool operator==(const ZeroedAllocator&) const { return true; }
};

// A byte buffer of a fixed size, zero at the start.
using ZeroedBytes = std::vector<uint8_t, ZeroedAllocator<uint8_t>>;

}  // namespace vpc
