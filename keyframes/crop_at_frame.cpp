#include "keyframes/crop_at_frame.h"

namespace vandrel {

bool BlockIsUsable(const KeyframeBlock& block) {
  if (block.count < kMinKeyframes || block.count > kMaxKeyframes) return false;
  for (int32_t i = 1; i <= block.count + 1; ++i) {
    if (block.entries[i].frame <= block.entries[i - 1].frame) return false;
  }
  return true;
}

CropMargins InterpolateCrop(const KeyframeBlock& block, int32_t frame_number) {
  CropMargins crop = {0.0, 0.0, 0.0, 0.0};
  if (!BlockIsUsable(block)) return crop;
  const int32_t f = frame_number;
  if (f < block.entries[1].frame || f > block.entries[block.count].frame) return crop;

  int32_t k = 2;
  while (f > block.entries[k].frame) ++k;  // ends by k == count: f <= its frame
  const KeyframeEntry& prev = block.entries[k - 1];
  const KeyframeEntry& next = block.entries[k];
  // Frame distances in 64 bits: a restored block may hold frames far apart
  // enough to overflow 32-bit differences. Where 32 bits suffice the values
  // are the same.
  const int64_t d_next = int64_t{next.frame} - f;
  const int64_t d_prev = f - int64_t{prev.frame};
  const double span = static_cast<double>(d_next + d_prev);
  const double wn = static_cast<double>(d_next);
  const double wp = static_cast<double>(d_prev);
  // Hundredths become pixels by * 0.01, multiplied left to right.
  crop.top = (prev.top * 0.01 * wn + next.top * 0.01 * wp) / span;
  crop.bottom = (prev.bottom * 0.01 * wn + next.bottom * 0.01 * wp) / span;
  crop.left = (prev.left * 0.01 * wn + next.left * 0.01 * wp) / span;
  crop.right = (prev.right * 0.01 * wn + next.right * 0.01 * wp) / span;
  return crop;
}

}  // namespace vandrel
