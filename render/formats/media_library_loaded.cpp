// FFmpeg's reader and writer loaded from libvandrel_media.so beside the
// program, once, when the first video file is opened.
#include <dlfcn.h>

#include <string>

#include "render/base/errors.h"
#include "render/base/files.h"
#include "render/formats/media_library.h"

namespace vandrel::render {

namespace {

const MediaLibrary& Load() {
  // Only beside the program: the library must be the one built with it, and
  // no search path may substitute another.
  const std::string path = BesideProgram("libvandrel_media.so");
  if (path.empty()) throw RenderError("cannot load FFmpeg's reader and writer: the program's folder is unknown");
  // Never closed: its clips and writers live until the program ends.
  void* const library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) throw RenderError("cannot load FFmpeg's reader and writer: " + std::string(dlerror()));
  using Entry = const MediaLibrary* (*)();
  const auto entry = reinterpret_cast<Entry>(dlsym(library, "vandrel_media_library"));
  if (entry == nullptr) throw RenderError(path + " is not vandrel-render's media library");
  return *entry();
}

}  // namespace

const MediaLibrary& Media() {
  // A failed load throws out of the initialisation, and the next call tries again.
  static const MediaLibrary& library = Load();
  return library;
}

}  // namespace vandrel::render
