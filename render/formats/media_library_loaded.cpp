// FFmpeg's reader and writer loaded from libvandrel_media.so beside the
// program, once, when the first video file is opened.
#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "render/base/errors.h"
#include "render/formats/media_library.h"

namespace vandrel::render {

namespace {

constexpr char kLibraryName[] = "libvandrel_media.so";

// Only beside the program: the library must be the one built with it, and
// no search path may substitute another.
std::string LibraryPath() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) throw RenderError(std::string("cannot find ") + kLibraryName + ": /proc/self/exe is unreadable");
  const std::string self(path, static_cast<size_t>(length));
  return self.substr(0, self.rfind('/') + 1) + kLibraryName;
}

const MediaLibrary& Load() {
  const std::string path = LibraryPath();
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
