// How a picture is stored against how it is seen: EXIF's eight
// orientations, which a video's display matrix maps onto too. 1 is upright;
// 2 mirrored left to right; 3 turned a half; 4 mirrored top to bottom; 5
// mirrored along the main diagonal; 6 to be turned a quarter clockwise to
// be seen; 7 mirrored along the other diagonal; 8 to be turned a quarter
// counter-clockwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vandrel::render {

// 5 to 8 exchange the width and the height.
inline bool SwapsAxes(int32_t orientation) { return orientation >= 5 && orientation <= 8; }

// The stored pixel of a `width` x `height` stored picture that is seen at
// (x, y).
inline void StoredPixel(int32_t orientation, int32_t width, int32_t height, int32_t x, int32_t y, int32_t& sx,
                        int32_t& sy) {
  sx = x;
  sy = y;
  switch (orientation) {
    case 2: sx = width - 1 - x; break;
    case 3: sx = width - 1 - x; sy = height - 1 - y; break;
    case 4: sy = height - 1 - y; break;
    case 5: sx = y; sy = x; break;
    case 6: sx = y; sy = height - 1 - x; break;
    case 7: sx = width - 1 - y; sy = height - 1 - x; break;
    case 8: sx = width - 1 - y; sy = x; break;
    default: break;
  }
}

// One plane of `bytes`-sized samples, `width` x `height` as stored, turned
// into the plane as seen (`height` x `width` where the axes swap). Strides
// in bytes.
inline void TurnPlane(int32_t orientation, const uint8_t* from, ptrdiff_t from_stride, int32_t width, int32_t height,
                      size_t bytes, uint8_t* to, ptrdiff_t to_stride) {
  const bool swapped = SwapsAxes(orientation);
  const int32_t seen_width = swapped ? height : width, seen_height = swapped ? width : height;
  for (int32_t y = 0; y < seen_height; ++y) {
    // Along a line seen, the stored pixel moves by a fixed step.
    int32_t x0, y0, x1, y1;
    StoredPixel(orientation, width, height, 0, y, x0, y0);
    StoredPixel(orientation, width, height, seen_width > 1 ? 1 : 0, y, x1, y1);
    const ptrdiff_t step = (y1 - y0) * from_stride + (x1 - x0) * static_cast<ptrdiff_t>(bytes);
    const uint8_t* in = from + y0 * from_stride + x0 * static_cast<ptrdiff_t>(bytes);
    uint8_t* out = to + y * to_stride;
    for (int32_t x = 0; x < seen_width; ++x, in += step, out += bytes) std::memcpy(out, in, bytes);
  }
}

}  // namespace vandrel::render
