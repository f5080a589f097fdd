/*
 * Holds FFmpeg helpers: error text, packet and frame allocation that throws bad_alloc, a silenced
 * log, and Demuxer. Demuxer opens a format context over an InputFile through custom I/O. Its
 * constructor builds an AVIOContext whose read and seek callbacks use the Demuxer's own position_,
 * then opens and probes the input. After that, BestStream picks streams and Read returns packets
 * until the end. Close is the one teardown path for both constructor failures and the destructor.
 */
#include "render/formats/media_common.h"

#include <unistd.h>

#include <cerrno>

#include "render/base/errors.h"

namespace vandrel::render {

namespace {

// Size of the buffer given to avio_alloc_context, which owns it once the context exists.
constexpr int kIoBufferBytes = 1 << 16;

}  // namespace

std::string AvErrorText(int code) {
  // Starts empty, so the text is a valid string even when av_strerror has no message for the code.
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(code, text, sizeof(text));
  return text;
}

AvPacket MakePacket() {
  AvPacket packet(av_packet_alloc());
  if (!packet) throw std::bad_alloc();
  return packet;
}

AvFrame MakeFrame() {
  AvFrame frame(av_frame_alloc());
  if (!frame) throw std::bad_alloc();
  return frame;
}

void QuietFfmpeg() { av_log_set_level(AV_LOG_QUIET); }

Demuxer::Demuxer(const InputFile& input) : input_(input) {
  QuietFfmpeg();
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
  if (buffer == nullptr) throw std::bad_alloc();
  io_ = avio_alloc_context(buffer, kIoBufferBytes, 0, this, &Demuxer::ReadBytes, nullptr, &Demuxer::Seek);
  if (io_ == nullptr) {
    // No context owns the buffer yet, so it is freed here by hand.
    av_free(buffer);
    throw std::bad_alloc();
  }
  context_ = avformat_alloc_context();
  if (context_ == nullptr) {
    Close();
    throw std::bad_alloc();
  }
  context_->pb = io_;
  // With custom I/O, FFmpeg does not close pb, so Close frees io_ itself.
  context_->flags |= AVFMT_FLAG_CUSTOM_IO;
  int result = avformat_open_input(&context_, "", nullptr, nullptr);  // frees context_ on failure
  if (result < 0) {
    Close();
    throw RenderError(input_.name() + " is not a YUV4MPEG2 stream, a PNG or a JPEG image, or a video file that FFmpeg reads (" +
                      AvErrorText(result) + ")");
  }
  // Reads ahead through the same callbacks to fill in stream parameters before BestStream looks at
  // them.
  result = avformat_find_stream_info(context_, nullptr);
  if (result < 0) {
    Close();
    throw RenderError("cannot read " + input_.name() + ": " + AvErrorText(result));
  }
}

Demuxer::~Demuxer() { Close(); }

void Demuxer::Close() {
  avformat_close_input(&context_);
  if (io_ != nullptr) {
    // Frees io_->buffer, not the original pointer, because FFmpeg may replace the buffer while
    // reading.
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

int Demuxer::BestStream(AVMediaType type) const {
  int best = -1;
  for (unsigned i = 0; i < context_->nb_streams; ++i) {
    const AVStream* stream = context_->streams[i];
    // Skips other types and attached pictures. The first default stream wins, otherwise the first
    // match.
    if (stream->codecpar->codec_type != type || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
    if (best < 0) best = static_cast<int>(i);
    if (stream->disposition & AV_DISPOSITION_DEFAULT) return static_cast<int>(i);
  }
  return best;
}

bool Demuxer::Read(AVPacket* packet) {
  const int result = av_read_frame(context_, packet);
  if (result == AVERROR_EOF) return false;
  if (result < 0) throw RenderError("cannot read " + input_.name() + ": " + AvErrorText(result));
  return true;
}

int Demuxer::ReadBytes(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<Demuxer*>(opaque);
  // pread leaves the descriptor's offset alone, so each Demuxer reads from its own position_.
  const ssize_t got = pread(fileno(self->input_.file()), buffer, static_cast<size_t>(size), self->position_);
  if (got < 0) return AVERROR(errno);
  // Zero bytes means the end of the file, which FFmpeg expects as AVERROR_EOF rather than 0.
  if (got == 0) return AVERROR_EOF;
  self->position_ += got;
  return static_cast<int>(got);
}

int64_t Demuxer::Seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<Demuxer*>(opaque);
  // AVSEEK_FORCE is masked off. AVSEEK_SIZE only reports the size and leaves position_ unchanged.
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return self->input_.size();
    case SEEK_SET:
      self->position_ = offset;
      break;
    case SEEK_CUR:
      self->position_ += offset;
      break;
    case SEEK_END:
      // For example, size 1000 and offset -10 put the position at 990.
      self->position_ = self->input_.size() + offset;
      break;
    default:
      return AVERROR(EINVAL);
  }
  return self->position_;
}

}  // namespace vandrel::render
