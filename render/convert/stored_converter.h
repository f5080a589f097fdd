// Source converters for frames stored in any layout, through zimg's
// PictureMaker: a decoded video's frames, and R'G'B' frames. They stand
// above both the converters' interface (convert.h) and zimg's graphs
// (zimg_convert.h), so that neither of those needs the other's header.
#pragma once

#include <memory>

#include "render/convert/convert.h"
#include "render/convert/zimg_convert.h"

namespace vandrel::render {

// Frames stored in `layout` through a PictureMaker into channels: a decoded
// video frame's planes where SourceFrame::planes says (when its first is
// set), with its chroma wherever it is sited, or else SourceFrame::stored as
// a YUV4MPEG2 frame holds its planes (words little-endian).
std::unique_ptr<SourceConverter> MakeStoredConverter(const FrameLayout& layout,
                                                     const LineKernels& kernels = BestLineKernels());

// Frames of R'G'B' planes (SourceFrame::planes: R, G, B) of `layout`'s size
// and depth, to Y'CbCr with kStillColour's matrix as a still is, then into
// channels.
std::unique_ptr<SourceConverter> MakeRgbConverter(const FrameLayout& layout, RgbInput rgb,
                                                  const LineKernels& kernels = BestLineKernels());

}  // namespace vandrel::render
