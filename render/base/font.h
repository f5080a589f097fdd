// A 5x7 bitmap font for the preview's labels and the demo chart's text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vandrel::render {

constexpr int32_t kGlyphWidth = 5;
constexpr int32_t kGlyphHeight = 7;
constexpr int32_t kGlyphAdvance = 6;  // glyph plus one blank column

// Seven rows for the character, bit 4 the leftmost column. Lower case is
// drawn as upper case; characters without a glyph are blank.
const uint8_t* GlyphRows(char c);

// Calls plot(x, y) for every set pixel of `text` drawn at (x, y), each font
// pixel a `scale` x `scale` square.
void DrawText(const std::string& text, int32_t x, int32_t y, int32_t scale,
              const std::function<void(int32_t, int32_t)>& plot);

}  // namespace vandrel::render
