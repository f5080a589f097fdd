// The converters' line loops, on every kernel set this processor runs,
// against the per-sample reference: a PictureMaker's picture with
// ChannelMapping::ToChannel coming in, ChannelMapping::ToSample with
// PackY4mPlanes going out. Random samples and channels, odd and even sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "render/convert/convert.h"
#include "render/convert/convert_lines.h"
#include "render/convert/stored_converter.h"
#include "render/convert/zimg_convert.h"
#include "render/formats/y4m.h"
#include "standin/standin_host.h"

namespace vandrel::render {
namespace {

using standin::FrameBuffers;

std::vector<const LineKernels*> KernelSets() { return RunnableLineKernels(); }

// Every pass of the filtered frame (each a frame buffer of lines `stride`
// pixels apart) into `frame`'s planes.
void FromAllPasses(const OutputConverter& output, std::vector<PixelTriplet> passes[2], int32_t stride,
                   const PlanarFrame& frame) {
  std::vector<PixelTriplet> scratch;
  for (int32_t pass = 0; pass < output.passes(); ++pass) {
    FrameRecord record{};
    record.frame_buffer = passes[pass].data();
    record.width = frame.layout.width;
    record.height = frame.layout.height;
    record.line_stride = stride;
    output.FromChannels(record, pass, scratch, frame);
  }
}

// The output frame of `passes` (each a frame buffer of lines `stride`
// pixels apart) in packed planes.
FrameBytes ConvertPacked(const OutputConverter& output, std::vector<PixelTriplet> passes[2], int32_t stride) {
  const FrameLayout& layout = output.layout();
  FrameBytes bytes(PackedFrameBytes(layout));
  FromAllPasses(output, passes, stride, PackedPlanes(layout, bytes.data()));
  return bytes;
}

// The same frame into planes of their own, each line followed by padding
// (as an encoder's frame buffers are): packed again for comparison, after
// checking that the padding is left as it was.
FrameBytes ConvertStrided(const OutputConverter& output, std::vector<PixelTriplet> passes[2], int32_t stride,
                          SampleFrame& samples) {
  constexpr uint8_t kPadding = 0xa5;
  const FrameLayout& layout = output.layout();
  PlanarFrame frame;
  frame.layout = layout;
  std::vector<uint8_t> planes[3];
  for (int32_t p = 0; p < 3; ++p) {
    frame.strides[p] = static_cast<ptrdiff_t>(frame.LineBytes(p)) + 24;
    planes[p].assign(static_cast<size_t>(frame.strides[p]) * layout.PlaneHeight(p), kPadding);
    frame.planes[p] = planes[p].data();
  }
  FromAllPasses(output, passes, stride, frame);
  output.ToSamples(frame, samples);
  FrameBytes packed;
  for (int32_t p = 0; p < 3; ++p)
    for (int32_t y = 0; y < layout.PlaneHeight(p); ++y) {
      const uint8_t* line = frame.planes[p] + y * frame.strides[p];
      packed.insert(packed.end(), line, line + frame.LineBytes(p));
      EXPECT_EQ(std::count(line + frame.LineBytes(p), line + frame.strides[p], kPadding), 24)
          << "plane " << p << " line " << y;
    }
  return packed;
}

class OutputConvertTest : public ::testing::TestWithParam<int32_t> {};

// Channels over the whole 16-bit range, so that rounding and both clamps
// are reached; lines shorter than a vector, and whole vectors and a rest.
TEST_P(OutputConvertTest, FramesEqualThePerSampleMapping) {
  const int32_t depth = GetParam();
  for (const int32_t width : {29, 75}) {
    const int32_t height = 7, stride = width + 5;
    std::mt19937 rng(depth);
    std::vector<PixelTriplet> passes[2];
    for (auto& pass : passes) {
      pass.resize(static_cast<size_t>(stride) * height);
      for (PixelTriplet& pixel : pass)
        for (int16_t& channel : pixel.channel) channel = static_cast<int16_t>(rng());
    }
    const ChannelMapping reference(depth);
    SampleFrame expected;
    expected.Resize(width, height);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
        for (int32_t c = 0; c < 3; ++c) {
          const size_t at = static_cast<size_t>(y) * stride + x;
          const int16_t channels[2] = {passes[0][at].channel[c], passes[1][at].channel[c]};
          expected.planes[c][static_cast<size_t>(y) * width + x] = reference.ToSample(channels);
        }
    FrameBytes expected_bytes;
    PackY4mPlanes(expected, depth, expected_bytes);

    for (const LineKernels* kernels : KernelSets()) {
      const OutputConverter output(depth, width, height, *kernels);
      FrameBytes bytes = ConvertPacked(output, passes, stride);
      EXPECT_EQ(bytes, expected_bytes) << kernels->name << " width " << width;
      SampleFrame decoded;
      output.ToSamples(PackedPlanes(output.layout(), bytes.data()), decoded);
      for (int32_t c = 0; c < 3; ++c)
        EXPECT_EQ(decoded.planes[c], expected.planes[c]) << kernels->name << " width " << width;
      SampleFrame decoded_strided;
      EXPECT_EQ(ConvertStrided(output, passes, stride, decoded_strided), expected_bytes)
          << kernels->name << " width " << width;
      for (int32_t c = 0; c < 3; ++c)
        EXPECT_EQ(decoded_strided.planes[c], expected.planes[c]) << kernels->name << " width " << width;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, OutputConvertTest, ::testing::Values(8, 10, 13, 14, 15, 16));

// Subsampled output: the chroma goes to the encoder as ChannelMapping::ToWide
// of each pixel, whichever kernels map it; luma as ToSample. Channels over
// the whole 16-bit range reach both clamps of the wide values.
struct SubsampledCase {
  Subsampling subsampling;
  int32_t depth;
};
void PrintTo(const SubsampledCase& c, std::ostream* os) {
  *os << SubsamplingName(c.subsampling) << " depth " << c.depth;
}

class SubsampledOutputTest : public ::testing::TestWithParam<SubsampledCase> {};

// Lines shorter than a vector, and whole vectors and a rest.
TEST_P(SubsampledOutputTest, FramesEqualThePerPixelMapping) {
  for (const int32_t width : {29, 75}) {
    const FrameLayout layout{width, 7, GetParam().subsampling, ChromaSiting::kLeft, GetParam().depth};
    const int32_t stride = width + 5;
    std::mt19937 rng(layout.bit_depth);
    std::vector<PixelTriplet> passes[2];
    for (auto& pass : passes) {
      pass.resize(static_cast<size_t>(stride) * layout.height);
      for (PixelTriplet& pixel : pass)
        for (int16_t& channel : pixel.channel) channel = static_cast<int16_t>(rng());
    }
    const ChannelMapping reference(layout.bit_depth);
    const bool two_pass = reference.passes() == 2;
    const size_t sample_bytes = layout.bit_depth > 8 ? 2 : 1;
    const size_t luma_bytes = static_cast<size_t>(layout.width) * layout.height * sample_bytes;
    const size_t chroma_bytes = static_cast<size_t>(layout.ChromaWidth()) * layout.ChromaHeight() * sample_bytes;
    FrameBytes expected(luma_bytes + 2 * chroma_bytes);
    const FrameEncoder encoder(layout);
    for (int32_t y = 0; y < layout.height; ++y)
      for (int32_t x = 0; x < layout.width; ++x) {
        const size_t at = static_cast<size_t>(y) * stride + x;
        for (int32_t c = 0; c < 3; ++c) {
          const int16_t channels[2] = {passes[0][at].channel[c], passes[two_pass ? 1 : 0][at].channel[c]};
          if (c > 0) {
            encoder.WideLine(c, y)[x] = reference.ToWide(channels);
            continue;
          }
          const uint16_t sample = reference.ToSample(channels);
          const size_t out = (static_cast<size_t>(y) * layout.width + x) * sample_bytes;
          expected[out] = static_cast<uint8_t>(sample);
          if (sample_bytes == 2) expected[out + 1] = static_cast<uint8_t>(sample >> 8);
        }
      }
    encoder.EncodeChroma(PackedPlanes(layout, expected.data()));

    for (const LineKernels* kernels : KernelSets()) {
      const OutputConverter output(layout, *kernels);
      EXPECT_EQ(ConvertPacked(output, passes, stride), expected) << kernels->name << " width " << width;
      SampleFrame samples;
      EXPECT_EQ(ConvertStrided(output, passes, stride, samples), expected) << kernels->name << " width " << width;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SubsampledOutputTest,
                         ::testing::Values(SubsampledCase{Subsampling::k420, 8}, SubsampledCase{Subsampling::k422, 8},
                                           SubsampledCase{Subsampling::k420, 10},
                                           SubsampledCase{Subsampling::k420, 16}));

// A video file's frames go from zimg into channels a few lines at a time:
// the same channels as its whole picture mapped sample by sample, from a
// frame stored as a YUV4MPEG2 frame, from planes where a decoder leaves
// them (lines further apart than their samples), and from planes whose
// lines start on 64 bytes, which zimg reads where they lie when they hold
// bytes and need no padding. Widths past zimg's tile width, odd sides,
// every siting, and the two-pass depth.
struct StoredCase {
  FrameLayout layout;
};
void PrintTo(const StoredCase& c, std::ostream* os) {
  *os << c.layout.width << "x" << c.layout.height << " " << SubsamplingName(c.layout.subsampling) << " siting "
      << static_cast<int>(c.layout.siting) << " " << c.layout.bit_depth << " bits";
}

class StoredConvertTest : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredConvertTest, ChannelsEqualThePicturesMapping) {
  const FrameLayout& layout = GetParam().layout;
  const size_t sample_bytes = layout.bit_depth > 8 ? 2 : 1;
  std::mt19937 rng(7);
  SourceFrame stored;
  std::vector<uint8_t> padded[3];  // each line 40 bytes longer, as decoders align them
  PlaneView views[3];
  for (int32_t p = 0; p < 3; ++p) {
    const size_t line = static_cast<size_t>(layout.PlaneWidth(p)) * sample_bytes;
    padded[p].resize((line + 40) * layout.PlaneHeight(p));
    for (uint8_t& byte : padded[p]) byte = static_cast<uint8_t>(rng());
    if (sample_bytes == 2)  // samples within the depth
      for (size_t i = 1; i < padded[p].size(); i += 2) padded[p][i] &= static_cast<uint8_t>((1 << (layout.bit_depth - 8)) - 1);
    views[p] = {padded[p].data(), static_cast<ptrdiff_t>(line + 40)};
    for (int32_t y = 0; y < layout.PlaneHeight(p); ++y)
      stored.bytes.insert(stored.bytes.end(), &padded[p][y * (line + 40)], &padded[p][y * (line + 40) + line]);
  }
  stored.stored = stored.bytes.data();
  SourceFrame decoded;
  decoded.decoded = std::make_shared<int>(0);
  for (int32_t p = 0; p < 3; ++p) decoded.planes[p] = views[p];
  SourceFrame aligned;
  std::shared_ptr<uint8_t> aligned_planes[3];
  for (int32_t p = 0; p < 3; ++p) {
    const size_t line = static_cast<size_t>(layout.PlaneWidth(p)) * sample_bytes;
    const size_t stride = (line + 63) / 64 * 64;
    aligned_planes[p].reset(static_cast<uint8_t*>(std::aligned_alloc(64, stride * layout.PlaneHeight(p))), std::free);
    for (int32_t y = 0; y < layout.PlaneHeight(p); ++y)
      std::memcpy(aligned_planes[p].get() + y * stride, &padded[p][y * (line + 40)], line);
    aligned.planes[p] = {aligned_planes[p].get(), static_cast<ptrdiff_t>(stride)};
  }
  aligned.decoded = aligned_planes[0];

  Picture picture;
  PictureMaker(layout).Make(views, picture);
  const ChannelMapping reference(layout.bit_depth);
  for (const LineKernels* kernels : KernelSets()) {
    const auto converter = MakeStoredConverter(layout, *kernels);
    for (const SourceFrame* frame : {&stored, &decoded, &aligned}) {
      FrameBuffers buffers(layout.width + 3, layout.height + 2);
      for (int32_t pass = 0; pass < converter->passes(); ++pass) {
        converter->ToChannels(*frame, pass, buffers.frame.data(), buffers.line_stride);
        for (int32_t y = 0; y < layout.height; ++y)
          for (int32_t x = 0; x < layout.width; ++x)
            for (int32_t c = 0; c < 3; ++c)
              ASSERT_EQ(buffers.At(buffers.frame, x, y).channel[c],
                        reference.ToChannel(picture.planes[c][static_cast<size_t>(y) * layout.width + x], pass))
                  << kernels->name << " " << (frame == &stored ? "stored" : frame == &decoded ? "decoded" : "aligned")
                  << " pass " << pass << " at " << x << "," << y << " channel " << c;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, StoredConvertTest,
    ::testing::Values(StoredCase{{1921, 35, Subsampling::k420, ChromaSiting::kLeft, 8}},
                      StoredCase{{37, 21, Subsampling::k420, ChromaSiting::kCentre, 8}},
                      StoredCase{{38, 19, Subsampling::k420, ChromaSiting::kTopLeft, 10}},
                      StoredCase{{37, 22, Subsampling::k420, ChromaSiting::kBottom, 12}},
                      StoredCase{{70, 6, Subsampling::k420, ChromaSiting::kLeft, 14}},
                      StoredCase{{33, 9, Subsampling::k422, ChromaSiting::kLeft, 10}},
                      StoredCase{{1200, 7, Subsampling::k444, ChromaSiting::kCentre, 16}},
                      StoredCase{{1, 1, Subsampling::k420, ChromaSiting::kLeft, 8}},
                      StoredCase{{256, 18, Subsampling::k420, ChromaSiting::kCentre, 8}},
                      StoredCase{{128, 9, Subsampling::k422, ChromaSiting::kLeft, 8}}));

// zimg's 16-bit lines go straight into channels at one-pass depths: every
// 16-bit value, in each channel, at every depth that rounds (8 to 11), takes
// them as they are (12) or scales them up (13, 14), lands where the plain
// loop puts it, from every kernel set; lines whose pixels start anywhere
// against the vectors' streaming boundary, shorter than a vector and long.
TEST(WideToChannels, EveryKernelSetMapsEveryValueAsThePlainLoop) {
  constexpr int32_t kValues = 65536;
  std::vector<uint16_t> planes[3];
  for (int32_t c = 0; c < 3; ++c) {
    planes[c].resize(kValues);
    for (int32_t i = 0; i < kValues; ++i) planes[c][i] = static_cast<uint16_t>(i * (2 * c + 1) + 4099 * c);
  }
  for (int32_t depth = 8; depth <= 14; ++depth) {
    const OnePassScale scale = ChannelMapping(depth).one_pass();
    for (const int32_t first : {0, 1, 5, 31}) {
      for (const int32_t count : {3, 20, 47, kValues - first}) {
        const uint16_t* const wide[3] = {&planes[0][first], &planes[1][first], &planes[2][first]};
        std::vector<PixelTriplet> expected(static_cast<size_t>(count) + 40);
        PlainLineKernels().wide_to_channels(wide, count, scale, &expected[first % 17]);
        for (const LineKernels* kernels : KernelSets()) {
          std::vector<PixelTriplet> out(expected.size());
          kernels->wide_to_channels(wide, count, scale, &out[first % 17]);
          ASSERT_EQ(std::memcmp(out.data(), expected.data(), sizeof(PixelTriplet) * out.size()), 0)
              << kernels->name << " depth " << depth << " from " << first << " count " << count;
        }
      }
    }
  }
}

// A YUV4MPEG2 file may hold words above its depth: they come in as the
// depth's highest sample, as a decoder would have clamped them.
TEST(StoredConvert, WordsAboveTheDepthAreClamped) {
  const FrameLayout layout{9, 5, Subsampling::k420, ChromaSiting::kCentre, 10};
  std::mt19937 rng(3);
  SourceFrame wild, clamped;
  for (int32_t p = 0; p < 3; ++p)
    for (int32_t i = 0; i < layout.PlaneWidth(p) * layout.PlaneHeight(p); ++i) {
      const uint16_t word = static_cast<uint16_t>(rng());
      const uint16_t sample = std::min<uint16_t>(word, 1023);
      for (const auto& [frame, value] : {std::pair{&wild, word}, std::pair{&clamped, sample}}) {
        frame->bytes.push_back(static_cast<uint8_t>(value & 0xff));
        frame->bytes.push_back(static_cast<uint8_t>(value >> 8));
      }
    }
  wild.stored = wild.bytes.data();
  clamped.stored = clamped.bytes.data();
  const auto converter = MakeStoredConverter(layout);
  FrameBuffers from_wild(9, 5), from_clamped(9, 5);
  converter->ToChannels(wild, 0, from_wild.frame.data(), from_wild.line_stride);
  converter->ToChannels(clamped, 0, from_clamped.frame.data(), from_clamped.line_stride);
  EXPECT_EQ(std::memcmp(from_wild.frame.data(), from_clamped.frame.data(), sizeof(PixelTriplet) * 9 * 5), 0);
}

// A still is mapped once; every frame then gets the same channels as a
// picture converted on its own.
TEST(StillConvert, EveryFrameGetsThePicturesChannels) {
  for (const int32_t depth : {8, 16}) {
    Picture picture;
    picture.Resize(13, 6);
    std::mt19937 rng(depth);
    const int32_t reach = (1 << (depth - 1)) * kFineSteps;
    for (auto& plane : picture.planes)
      for (int32_t& fine : plane) fine = static_cast<int32_t>(rng() % (2 * reach)) - reach;
    const auto still = MakeStillConverter(picture, depth);
    const auto each = MakePictureConverter(depth, PlainLineKernels());
    SourceFrame frame;
    frame.picture = picture;
    FrameBuffers from_still(16, 6), from_picture(16, 6);
    for (int32_t pass = 0; pass < still->passes(); ++pass) {
      for (int32_t index : {0, 7}) {
        frame.index = index;
        still->ToChannels(SourceFrame{}, pass, from_still.frame.data(), from_still.line_stride);
        each->ToChannels(frame, pass, from_picture.frame.data(), from_picture.line_stride);
        for (int32_t y = 0; y < 6; ++y)
          ASSERT_EQ(std::memcmp(&from_still.At(from_still.frame, 0, y), &from_picture.At(from_picture.frame, 0, y),
                                13 * sizeof(PixelTriplet)),
                    0)
              << "depth " << depth << " pass " << pass << " line " << y;
      }
    }
  }
}

// The selector takes what the processor runs, each variant only where its
// instruction set is found; builds for other processors hold the plain
// loops alone.
TEST(LineKernelChoice, FollowsTheProcessorsFeatures) {
#if defined(__x86_64__) || defined(__i386__)
  constexpr bool kX86 = true;
#else
  constexpr bool kX86 = false;
#endif
  struct Case {
    ProcessorFeatures features;
    std::vector<std::string> x86;
  };
  const Case cases[] = {
      {{false, false}, {"plain"}},
      {{true, false}, {"plain", "avx2"}},
      {{false, true}, {"plain", "avx512"}},
      {{true, true}, {"plain", "avx2", "avx512"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const LineKernels* kernels : RunnableLineKernels(c.features)) names.push_back(kernels->name);
    EXPECT_EQ(names, kX86 ? c.x86 : std::vector<std::string>{"plain"})
        << "avx2 " << c.features.avx2 << ", avx512 " << c.features.avx512_vbmi;
  }
  EXPECT_EQ(&BestLineKernels(), RunnableLineKernels(ThisProcessor()).back());
}

}  // namespace
}  // namespace vandrel::render
