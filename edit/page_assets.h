// The page's files, built into the program from edit/page/ (see
// embed_page.cmake), so that the server reads no file to serve them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vandrel::edit {

struct PageAsset {
  const char* path;  // as requested, "/app.js"
  const char* type;  // its Content-Type
  const uint8_t* data;
  size_t size;
};

// Null when no file of the page has that path.
const PageAsset* FindPageAsset(const std::string& path);

}  // namespace vandrel::edit
