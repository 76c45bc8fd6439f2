// Private to the drawing layer: realised fonts (FreeType faces found through the project's own
// fontconfig configuration, shaped with HarfBuzz, with per-character fallback), text laid out as
// device-space outlines, and recorded paths.
#pragma once

#include <freetype/freetype.h>
#include <freetype/ftoutln.h>
#include <ft2build.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi.hpp"
#include "text/text.hpp"

namespace tavrine::gdi {

// One glyph's (or one rectangle's) closed contours in device pixels, 26.6 fixed point, y down.
// Never more than FreeType's 32767 points, so it can be rasterised or stroked as one outline.
struct Outline {
    std::vector<FT_Vector> points;
    std::vector<unsigned char> tags;
    std::vector<short> contours;  // index of each contour's last point
    FT_BBox box{};                // control box of the points

    bool empty() const { return points.empty(); }
    // A view FreeType may read (and, for the stroker, parse); it points into this object.
    FT_Outline view() const;
    void update_box();
    void translate(FT_Pos dx, FT_Pos dy);
};

// The outlines recorded between BeginPath and EndPath.
struct PathState {
    std::vector<Outline> outlines;
};

struct FaceEntry;

// A face of the font and the scale it is drawn at.
struct SubFont {
    std::shared_ptr<FaceEntry> face;
    double x_scale = 0, y_scale = 0;  // pixels per font unit
    bool embolden = false;            // the face lacks the weight asked for
    bool oblique = false;             // the face lacks the slant asked for
};

struct FontState {
    ~FontState();

    LogFont request;
    SubFont primary;
    double ascent = 0, descent = 0;  // pixels, from the primary face: the character cell
    double aspect = 1;               // x_scale / y_scale applied to every face

    // Faces tried for characters the primary face lacks, in fontconfig's order; built on first
    // need, guarded by mu.
    struct Fallbacks;
    std::unique_ptr<Fallbacks> fallbacks;
};

// A realised font for the request (shared: equal requests share one); null when no face can
// be loaded or the size is beyond what the layer draws.
std::shared_ptr<FontState> realize_font(const LogFont& lf);

// Largest character height (em) and average width, in pixels, that a font may ask for.
constexpr std::int32_t kMaxFontPixels = 16384;

// Text laid out at a reference point: glyph outlines (underline and strike-out as rectangles
// among them) and the character cell's box, all in device space.
struct TextShape {
    std::vector<Outline> glyphs;
    Outline cell;
    double advance = 0;  // pixels along the baseline
};

// Lays out one line of UTF-8 (invalid bytes become U+FFFD) with its reference point, the top
// left of the first character cell, at (x, y). Glyphs lying wholly outside clip (device
// pixels) by more than kClipMargin are left out; the cell is always made.
constexpr std::int64_t kClipMargin = 1 << 16;
void layout_text(FontState& font, std::string_view utf8, std::int32_t x, std::int32_t y,
                 std::int64_t clip_w, std::int64_t clip_h, TextShape& out);

// Fonts an application brings: a face name equal to one of the file's family names (ASCII
// case ignored) resolves to it before fontconfig is asked. False if FreeType cannot read it.
bool add_font_file(const std::string& path);

// The directory whose fonts.conf holds the library's own font rules: TAVRINE_FONT_DIR when
// set, else the one installed beside the library; "" when there is none.
std::string font_rules_dir();

// Diagnostics for tests: the file and face index the font's primary face comes from, and the
// file that draws a given character ("" when the font is unknown or no face has it).
std::string font_file_of(Handle font);
std::string font_file_for(Handle font, char32_t ch);

// ---------------------------------------------------------------------------------------------
// Rasterising (path.cpp).

// Fills the union of the outlines (non-zero rule, anti-aliased) with rgb (0x00RRGGBB) onto the
// bitmap, clipped to it.
void fill_outlines(Bitmap& bitmap, const std::vector<const Outline*>& outlines, std::uint32_t rgb);
// The band a pen of this width (pixels) draws along an outline's contours; empty when
// FreeType cannot stroke it.
Outline stroke_outline(const Outline& outline, std::int32_t pen_width);

}  // namespace tavrine::gdi
