// Fonts, text and paths: CreateFontIndirect, TextOut and the path bracket with its fills.
#include <algorithm>

#include "platform/pixels.hpp"
#include "text_font.hpp"

namespace tavrine::gdi {

namespace {

std::vector<const Outline*> pointers(const std::vector<Outline>& outlines) {
    std::vector<const Outline*> v;
    v.reserve(outlines.size());
    for (const Outline& o : outlines) v.push_back(&o);
    return v;
}

// Fills the surface's closed path with its brush and, when asked, strokes it with its pen on
// top; the path is used up either way.
bool draw_path(Handle dc, bool stroke) {
    auto s = surface_of(dc);
    if (!s || !s->path || s->path_open) return false;
    const std::shared_ptr<PathState> path = std::move(s->path);
    Bitmap& bitmap = *s->bitmap;
    if (s->brush && !s->brush->null)
        fill_outlines(bitmap, pointers(path->outlines), px::rgb_of_colorref(s->brush->color));
    if (stroke && s->pen && s->pen->style != PS_NULL) {
        std::vector<Outline> bands;
        bands.reserve(path->outlines.size());
        for (const Outline& o : path->outlines) bands.push_back(stroke_outline(o, s->pen->width));
        fill_outlines(bitmap, pointers(bands), px::rgb_of_colorref(s->pen->color));
    }
    return true;
}

}  // namespace

Handle CreateFontIndirect(const LogFont& lf) {
    auto state = realize_font(lf);
    if (!state) return 0;
    auto font = std::make_shared<Font>();
    font->state = std::move(state);
    return register_object(std::move(font));
}

bool TextOut(Handle dc, std::int32_t x, std::int32_t y, std::string_view utf8) {
    auto s = surface_of(dc);
    if (!s) return false;
    // The stock font has no state of its own: it is the default request.
    std::shared_ptr<FontState> font = s->font ? s->font->state : nullptr;
    if (!font) font = realize_font(LogFont{});
    if (!font) return false;
    Bitmap& bitmap = *s->bitmap;
    TextShape shape;
    layout_text(*font, utf8, x, y, bitmap.width, bitmap.height, shape);
    if (s->path_open) {
        for (Outline& o : shape.glyphs) s->path->outlines.push_back(std::move(o));
        return true;
    }
    if (s->bk_mode == OPAQUE && !utf8.empty())
        fill_outlines(bitmap, {&shape.cell}, px::rgb_of_colorref(s->bk_color));
    fill_outlines(bitmap, pointers(shape.glyphs), px::rgb_of_colorref(s->text_color));
    return true;
}

InkBox TextInkBox(Handle dc, std::int32_t x, std::int32_t y, std::string_view utf8) {
    InkBox box;
    auto s = surface_of(dc);
    if (!s) return box;
    std::shared_ptr<FontState> font = s->font ? s->font->state : nullptr;
    if (!font) font = realize_font(LogFont{});
    if (!font) return box;
    TextShape shape;
    // A clip that leaves out no glyph: every outline laid out counts.
    constexpr std::int64_t kAll = std::int64_t(1) << 40;
    layout_text(*font, utf8, x, y, kAll, kAll, shape);
    bool any = false;
    for (const Outline& o : shape.glyphs) {
        if (o.empty()) continue;
        // Whole pixels around the control box, which holds the outline.
        const std::int64_t x0 = o.box.xMin >> 6, y0 = o.box.yMin >> 6;
        const std::int64_t x1 = (o.box.xMax + 63) >> 6, y1 = (o.box.yMax + 63) >> 6;
        if (!any) {
            box = {x0, y0, x1, y1};
            any = true;
        } else {
            box = {std::min(box.x0, x0), std::min(box.y0, y0), std::max(box.x1, x1),
                   std::max(box.y1, y1)};
        }
    }
    return box;
}

bool BeginPath(Handle dc) {
    auto s = surface_of(dc);
    if (!s) return false;
    s->path = std::make_shared<PathState>();
    s->path_open = true;
    return true;
}

bool EndPath(Handle dc) {
    auto s = surface_of(dc);
    if (!s || !s->path_open) return false;
    s->path_open = false;
    return true;
}

bool StrokeAndFillPath(Handle dc) { return draw_path(dc, true); }

bool FillPath(Handle dc) { return draw_path(dc, false); }

}  // namespace tavrine::gdi
