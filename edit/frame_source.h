// The clip's frames for the page: read as the page asks, kept around the
// playhead, and read ahead of it by a thread of its own while the page is
// idle, so that scrubbing and playing forward find their frames ready.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "edit/media_seek.h"
#include "render/input/clip.h"
#include "render/convert/convert.h"

namespace vandrel::edit {

class FrameSource {
 public:
  // Opens the clip as vandrel-render does. Throws render::RenderError or
  // render::UsageError.
  FrameSource(const std::string& path, const render::ClipLength& length);
  ~FrameSource();
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  const render::ClipFormat& format() const { return first_->format(); }
  // The first opening's converter, which every frame goes through: a clip
  // opened again converts alike, and converters are immutable and shared.
  const render::SourceConverter& converter() const { return first_->converter(); }

  // Frame `index` (0 to frame_count - 1), which becomes the playhead.
  // Throws render::RenderError.
  std::shared_ptr<const render::SourceFrame> Get(int32_t index);

  // A page request held from before its Get to its answer: reading ahead
  // waits while one is in progress, so that it neither holds the reader
  // when the request asks nor takes processor time from what the request
  // does with its frame (converting and encoding it).
  class Asking {
   public:
    explicit Asking(FrameSource& source);
    ~Asking();
    Asking(const Asking&) = delete;
    Asking& operator=(const Asking&) = delete;

   private:
    FrameSource& source_;
  };

  // Frames kept: the playhead's neighbours, read ahead or read before.
  static constexpr int32_t kKept = 48;
  static constexpr int32_t kAhead = 16;
  // Frames kept that a seek decodes on its way, before the frame sought.
  static constexpr int32_t kBehind = 12;

 private:
  std::shared_ptr<const render::SourceFrame> Cached(int32_t index);
  // Reads under reader_lock_ and keeps the frame.
  std::shared_ptr<const render::SourceFrame> ReadAndKeep(int32_t index);
  void ReadAhead();
  void Keep(int32_t index, std::shared_ptr<const render::SourceFrame> frame);
  // Whether reading `index` now costs no seek and no reopening.
  bool ReadsOnTo(int32_t index) const;

  std::string path_;
  render::ClipLength length_;
  std::shared_ptr<render::Clip> first_;

  std::mutex reader_lock_;  // the reading clip
  std::shared_ptr<render::Clip> reader_;
  std::unique_ptr<MediaSeeker> seeker_;  // a video file's frames by their times, where it can
  int32_t next_ = 0;  // a clip read in order reads this frame or a later one next

  std::mutex lock_;  // the frames kept and the playhead
  std::condition_variable moved_;
  std::map<int32_t, std::shared_ptr<const render::SourceFrame>> kept_;
  int32_t playhead_ = 0;
  int32_t asking_ = 0;  // page requests in progress (Asking): reading ahead waits for them
  bool stop_ = false;
  std::thread ahead_;
};

}  // namespace vandrel::edit
