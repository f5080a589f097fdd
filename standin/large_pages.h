// Memory for frame buffers, shared by the stand-in host and the renderer.
// Blocks of kLargeBlock and more are aligned to 2 MB and filled out to whole
// 2 MB pages, and the system is asked to back them with huge pages. On some
// virtual machines the first touch of a 4 KB page costs about ten
// microseconds (3 ms a megabyte); a render with eight workers first touches
// some 80 MB of frame buffers, which held its first frames back by about
// 50 ms. Smaller blocks come from the heap, aligned to a 64-byte line so
// that whole-line vector loads (zimg's among them) stay aligned.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace vandrel::standin {

constexpr size_t kLargePage = size_t{2} << 20;
constexpr size_t kLargeBlock = size_t{1} << 20;
constexpr size_t kLineAlignment = 64;

// The bytes a block of `bytes` takes, and its alignment: whole lines for a
// small block, whole large pages for a large one. 0 when it cannot be had:
// no object may pass PTRDIFF_MAX bytes.
constexpr size_t LargePageBlockBytes(size_t bytes) {
  const size_t unit = bytes < kLargeBlock ? kLineAlignment : kLargePage;
  if (bytes > static_cast<size_t>(PTRDIFF_MAX) - unit) return 0;
  return bytes == 0 ? unit : (bytes + unit - 1) / unit * unit;
}
constexpr size_t LargePageBlockAlignment(size_t bytes) { return bytes < kLargeBlock ? kLineAlignment : kLargePage; }

// Throws std::bad_alloc. Released with FreeLarge.
inline void* AllocateLarge(size_t bytes) {
  const size_t whole = LargePageBlockBytes(bytes);
  void* block = whole == 0 ? nullptr : std::aligned_alloc(LargePageBlockAlignment(bytes), whole);
  if (block == nullptr) throw std::bad_alloc();
  if (bytes >= kLargeBlock) madvise(block, whole, MADV_HUGEPAGE);  // advice: failure is harmless
  return block;
}
inline void FreeLarge(void* block) { std::free(block); }

template <class T>
struct LargePageAllocator {
  using value_type = T;

  LargePageAllocator() = default;
  template <class U>
  LargePageAllocator(const LargePageAllocator<U>&) {}

  T* allocate(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(AllocateLarge(count * sizeof(T)));
  }
  void deallocate(T* block, size_t) { FreeLarge(block); }

  template <class U>
  bool operator==(const LargePageAllocator<U>&) const { return true; }
  template <class U>
  bool operator!=(const LargePageAllocator<U>&) const { return false; }
};

template <class T>
using LargeVector = std::vector<T, LargePageAllocator<T>>;

}  // namespace vandrel::standin
