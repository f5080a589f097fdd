// The bytes of one stored frame: a frame read from a file, or a frame made
// for the output. Each thread's or slot's buffer is sized once and reused
// from frame to frame.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace vandrel::render {

// Frame-sized blocks (1 MB and more) are aligned to 2 MB and filled out to
// whole 2 MB pages, and the system is asked to back them with huge pages.
// On some virtual machines the first touch of a 4 KB page costs about ten
// microseconds (3 ms a megabyte); a render with eight workers first touches
// some 80 MB of these buffers, which held its first frames back by about
// 50 ms. Smaller blocks come from the heap as usual.
template <class T>
struct LargePageAllocator {
  using value_type = T;
  static constexpr size_t kHugePage = size_t{2} << 20;
  static constexpr size_t kLarge = size_t{1} << 20;

  LargePageAllocator() = default;
  template <class U>
  LargePageAllocator(const LargePageAllocator<U>&) {}

  T* allocate(size_t count) {
    if (count > (SIZE_MAX - kHugePage) / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = count * sizeof(T);
    void* block;
    if (bytes < kLarge) {
      block = std::malloc(bytes == 0 ? 1 : bytes);
    } else {
      const size_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
      block = std::aligned_alloc(kHugePage, whole);
      if (block != nullptr) madvise(block, whole, MADV_HUGEPAGE);  // advice: failure is harmless
    }
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t) { std::free(block); }

  template <class U>
  bool operator==(const LargePageAllocator<U>&) const { return true; }
  template <class U>
  bool operator!=(const LargePageAllocator<U>&) const { return false; }
};

using FrameBytes = std::vector<uint8_t, LargePageAllocator<uint8_t>>;

}  // namespace vandrel::render
