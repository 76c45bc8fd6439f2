// Text on drawing surfaces: fonts realised from fontconfig's faces, one line of text laid out
// and drawn or recorded as a path, and paths stroked and filled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/gdi.hpp"

namespace tavrine::gdi {

struct LogFont {
    std::int32_t height = 0;  // < 0: character height in pixels; > 0: cell height; 0: default
    std::int32_t width = 0;   // average character width; 0: the face's own aspect
    std::int32_t escapement = 0;  // tenths of a degree, counter-clockwise
    std::int32_t orientation = 0;
    std::int32_t weight = 0;  // 0 or 400 normal, 700 bold
    std::uint8_t italic = 0, underline = 0, strike_out = 0;
    std::uint8_t char_set = 1, out_precision = 4, clip_precision = 0, quality = 4;
    std::uint8_t pitch_and_family = 0;
    std::string face_name;  // UTF-8, used whole
};

Handle CreateFontIndirect(const LogFont& lf);
// Draws one line of UTF-8 text with its reference point (top-left of the first cell) at
// (x, y), in the text colour, glyphs only when the background mode is TRANSPARENT. Inside a
// path bracket it records the outlines instead.
bool TextOut(Handle dc, std::int32_t x, std::int32_t y, std::string_view utf8);
// The pixels that TextOut(dc, x, y, utf8) may change with the surface's font, on a bitmap of any
// size: [x0, x1) x [y0, y1), empty when x1 <= x0 or y1 <= y0.
struct InkBox {
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};
InkBox TextInkBox(Handle dc, std::int32_t x, std::int32_t y, std::string_view utf8);
bool BeginPath(Handle dc);
bool EndPath(Handle dc);
bool StrokeAndFillPath(Handle dc);  // pen outline, brush interior; consumes the path
bool FillPath(Handle dc);           // brush interior; consumes the path

// Why this process cannot draw text: the library of the text stack (FreeType, HarfBuzz,
// fontconfig), or its function, that could not be opened; empty when they all are. The
// functions above then make no font and draw nothing.
const std::string& text_unavailable();

}  // namespace tavrine::gdi
