// One allocation carved into pieces that each start on a 64-byte boundary,
// the widest vector's alignment: the tables and scratch of one pass are had
// or refused together, and released with one delete[].
//
// Files compiled for AVX2 and AVX-512 include this header: it declares only.
#pragma once

#include <cstddef>

namespace vandrel {

// Allocates `count` pieces of bytes[i] bytes and stores their addresses in
// pieces[i]. Returns the block to delete[], or null, storing nothing, when it
// cannot be had (sizes whose sum overflows size_t included).
char* AllocatePieces(const size_t* bytes, size_t count, void** pieces);

}  // namespace vandrel
