// Keyframes as the user gives them (--key F:T,B,L,R, or the crop's
// rectangle, --key F:WxH+X+Y) and their way into the
// plug-in: through its tracks, exactly as a person enters them in the
// editor, so that the plug-in itself writes them into its keyframe block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/host_records.h"
#include "standin/standin_host.h"

namespace vandrel::render {

// The four sides in Side order.
constexpr Side kSides[4] = {SideTop, SideBottom, SideLeft, SideRight};
const char* SideName(Side side);

struct KeyRequest {
  std::string text;         // as given, for messages
  int32_t frame = 0;
  int32_t margins[4] = {};  // hundredths of a pixel, in Side order
  // A key given as the crop's rectangle: its width, height, left and top
  // in hundredths of a source pixel. Its margins are known once the
  // source's size is (ResolveKey); until then they are 0.
  bool rectangle = false;
  int32_t width = 0, height = 0, left = 0, top = 0;
};

// Throw UsageError naming the problem.
KeyRequest ParseKey(const std::string& text);
// A rectangle key's margins in a width x height source, exact in
// hundredths: what lies outside the rectangle on each side. Throws
// RenderError when the rectangle reaches past the picture.
void ResolveKey(KeyRequest& key, int32_t width, int32_t height);
int32_t ParseKarMode(const std::string& text);

// Enters the keys into the set-up plug-in of `host` and returns one line for
// every value that the plug-in stored differently from the request (a frame
// past the clip, a margin pair too large, a side moved by the aspect mode, a
// key for which no frame was free).
//
// Keys may come in any order: they are entered by frame. The last key goes
// into the seeded keyframe at the clip's end and the first into the one at
// frame 0; each key between is inserted after its predecessor (the plug-in
// inserts a copy one frame later) and then moved to its frame, so every
// insert finds its free frame. A single key goes into both seeded keyframes,
// which crops the whole clip alike. With a `kar_mode` that is on each key's margins
// are typed with the mode off, then the mode is switched on, which fits the
// key to the source aspect ratio on the mode's sides.
//
// Throws UsageError for two keys at one frame, RenderError when the plug-in
// has no usable keyframe block to enter them into.
std::vector<std::string> EnterKeys(standin::StandinHost& host, std::vector<KeyRequest> keys,
                                   int32_t kar_mode);

// The block must be one the plug-in can interpolate, and every keyframe must
// leave some picture on both axes of a width x height source. `origin` names
// where the block came from. Throws RenderError.
void CheckBlock(const KeyframeBlock& block, int32_t width, int32_t height, const std::string& origin);

// Notes for a clip of `frame_count` frames: the frames before the first
// keyframe and after the last, which the plug-in does not crop (one line for
// each side, none when the keyframes cover the clip), and, for a block from
// `origin`, every keyframe past the clip's last frame. `origin` is empty for
// keys that the plug-in itself stored, where it kept each within the clip.
std::vector<std::string> CoverageNotes(const KeyframeBlock& block, int32_t frame_count,
                                       const std::string& origin);

// A note naming the first frame of first..last whose crop's aspect differs
// from the width x height output's by more than 1%, which stretches the
// picture, with both aspects; empty when no frame's does. Frames that the
// keyframes do not crop count with the whole picture.
std::string AspectNote(const KeyframeBlock& block, int32_t first, int32_t last, int32_t source_width,
                       int32_t source_height, int32_t width, int32_t height);

// A margin in hundredths as "12.50".
std::string FormatMargin(int32_t hundredths);

}  // namespace vandrel::render
