#include "pipeline/aligned_pieces.h"

#include <cstdint>
#include <new>

namespace vandrel {

namespace {

constexpr size_t kAlign = 64;

}  // namespace

char* AllocatePieces(const size_t* bytes, size_t count, void** pieces) {
  // Room to align the first piece, then each piece rounded up to the next
  // boundary.
  size_t total = kAlign;
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] > SIZE_MAX - total - kAlign) return nullptr;
    total += (bytes[i] + kAlign - 1) / kAlign * kAlign;
  }
  char* const block = new (std::nothrow) char[total];
  if (block == nullptr) return nullptr;
  char* at = block + (kAlign - reinterpret_cast<uintptr_t>(block) % kAlign) % kAlign;
  for (size_t i = 0; i < count; ++i) {
    pieces[i] = at;
    at += (bytes[i] + kAlign - 1) / kAlign * kAlign;
  }
  return block;
}

}  // namespace vandrel
