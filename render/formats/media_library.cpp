// The table, in the library and where the reader and writer are linked in.
#include "render/formats/media_library.h"

namespace vandrel::render {

namespace {

const MediaLibrary kMediaLibrary = {OpenMediaClip, OpenMediaWriter};

}  // namespace

const MediaLibrary& Media() { return kMediaLibrary; }

}  // namespace vandrel::render

extern "C" __attribute__((visibility("default"))) const vandrel::render::MediaLibrary* vandrel_media_library() {
  return &vandrel::render::Media();
}
