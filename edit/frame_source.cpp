#include "edit/frame_source.h"

#include <cstdlib>
#include <vector>

#include "render/base/errors.h"
#include "render/input/open_clip.h"

namespace vandrel::edit {

using render::SourceFrame;

FrameSource::FrameSource(const std::string& path, const render::ClipLength& length)
    : path_(path), length_(length), first_(render::OpenClip(path, length, false)), reader_(first_) {
  if (format().frame_count < 1) throw render::RenderError(path + " holds no frames");
#ifdef VANDREL_FFMPEG
  if (!first_->ReadsAnyFrame()) seeker_ = MediaSeeker::Open(path, format().frame_count);
#endif
  ahead_ = std::thread([this] { ReadAhead(); });
}

FrameSource::~FrameSource() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  moved_.notify_all();
  ahead_.join();
}

std::shared_ptr<const SourceFrame> FrameSource::Cached(int32_t index) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = kept_.find(index);
  return found == kept_.end() ? nullptr : found->second;
}

void FrameSource::Keep(int32_t index, std::shared_ptr<const SourceFrame> frame) {
  std::lock_guard<std::mutex> hold(lock_);
  kept_[index] = std::move(frame);
  // Too many: the frame farthest from the playhead goes.
  while (static_cast<int32_t>(kept_.size()) > kKept) {
    const auto low = kept_.begin();
    const auto high = std::prev(kept_.end());
    kept_.erase(std::abs(low->first - playhead_) > std::abs(high->first - playhead_) ? low : high);
  }
}

bool FrameSource::ReadsOnTo(int32_t index) const {
  if (seeker_) return index >= seeker_->next() && seeker_->KeyframeOf(index) <= seeker_->next();
  return reader_->ReadsAnyFrame() || index >= next_;
}

std::shared_ptr<const SourceFrame> FrameSource::ReadAndKeep(int32_t index) {
  std::lock_guard<std::mutex> reading(reader_lock_);
  if (auto frame = Cached(index)) return frame;
  auto frame = std::make_shared<SourceFrame>();
  frame->index = index;
  if (seeker_ &&
      seeker_->Read(index, *frame, [&](int32_t got) { return got >= index - kBehind && !Cached(got); },
                    [&](int32_t got, std::shared_ptr<SourceFrame> early) { Keep(got, std::move(early)); })) {
    Keep(index, frame);
    return frame;
  }
  // A clip read in order cannot go back: it is opened again and read from
  // its start, which finds every frame exactly where a render finds it.
  if (!reader_->ReadsAnyFrame() && index < next_) {
    reader_ = render::OpenClip(path_, length_, false);
    next_ = 0;
  }
  *frame = SourceFrame();
  frame->index = index;
  reader_->Read(index, *frame);
  next_ = index + 1;
  Keep(index, frame);
  return frame;
}

std::shared_ptr<const SourceFrame> FrameSource::Get(int32_t index) {
  if (index < 0 || index >= format().frame_count)
    throw render::RenderError("frame " + std::to_string(index) + " is not in the clip");
  {
    std::lock_guard<std::mutex> hold(lock_);
    playhead_ = index;
  }
  moved_.notify_all();
  if (auto frame = Cached(index)) return frame;
  const Asking asking(*this);
  return ReadAndKeep(index);
}

FrameSource::Asking::Asking(FrameSource& source) : source_(source) {
  std::lock_guard<std::mutex> hold(source_.lock_);
  ++source_.asking_;
}

FrameSource::Asking::~Asking() {
  {
    std::lock_guard<std::mutex> hold(source_.lock_);
    --source_.asking_;
  }
  source_.moved_.notify_all();
}

// Reads the frames after the playhead that are not kept yet. A clip read in
// order reads only forward from where it stands: going back is for the page
// to ask.
void FrameSource::ReadAhead() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    int32_t wanted = -1;
    moved_.wait(hold, [&] {
      if (stop_) return true;
      if (asking_ > 0) return false;
      const int32_t last = std::min(playhead_ + kAhead, format().frame_count - 1);
      for (int32_t index = playhead_ + 1; index <= last; ++index)
        if (kept_.count(index) == 0) {
          wanted = index;
          return true;
        }
      return false;
    });
    if (stop_) return;
    hold.unlock();
    bool forward;
    {
      std::lock_guard<std::mutex> reading(reader_lock_);
      forward = ReadsOnTo(wanted);
    }
    try {
      if (forward) ReadAndKeep(wanted);
    } catch (const std::exception&) {
      forward = false;  // the page meets the failure when it asks for the frame
    }
    hold.lock();
    if (!forward) {
      // Nothing more to read ahead until the playhead moves.
      const int32_t at = playhead_;
      moved_.wait(hold, [&] { return stop_ || playhead_ != at; });
    }
  }
}

}  // namespace vandrel::edit
