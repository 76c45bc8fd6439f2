// AddTxtMark: one line of text with a drop shade (blurred by passes) and an optional outline,
// laid over the source picture at a text opacity, at the picture's own size.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "component/failures.hpp"
#include "component/methods.hpp"
#include "effects/effects.hpp"
#include "text/text.hpp"

namespace tavrine {

namespace {

constexpr const char* kDefaultFace = "宋体";
constexpr double kPi = 3.1415926;  // seven places: the shade offsets are defined with it

Error overflow(const std::string& what) { return failure::make(failure::kOverflow, what); }

// A composite that could not run would leave the picture unmarked: never written as success.
Error not_laid() {
    return failure::make(failure::kOutOfMemory, "the text could not be laid on the picture");
}

std::int32_t checked_sum(std::int64_t v, const char* what) {
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        throw overflow(what);
    return std::int32_t(v);
}

// The shade's passes: N = nShadeBlur + 1 of them, pass i offset by (dx - i, dy - i).
struct Shade {
    std::int32_t n = 0;
    std::int32_t dx = 0, dy = 0;
};

Shade shade_geometry(std::int32_t nShadeAngle, std::int32_t nShadeDistance,
                     std::int32_t nShadeBlur) {
    const std::int64_t n = std::int64_t(nShadeBlur) + 1;  // a 16-bit count
    if (n < std::numeric_limits<std::int16_t>::min() ||
        n > std::numeric_limits<std::int16_t>::max())
        throw overflow("the shade blur " + std::to_string(nShadeBlur) + " is too large");
    const double theta = double(nShadeAngle) * kPi / 180;
    Shade s;
    s.n = std::int32_t(n);
    s.dx = steps::nearest(double(nShadeDistance) * std::cos(theta) + double(n));
    s.dy = steps::nearest(double(nShadeDistance) * std::sin(theta) + double(n));
    return s;
}

// The opacity of pass i at index i - 1: later passes are stronger.
std::vector<std::uint8_t> pass_opacities(std::int32_t n, std::int32_t nShadeOpacity) {
    std::vector<std::uint8_t> out;
    if (n < 1) return out;
    const std::int32_t step = steps::nearest(100.0 / double(n));
    for (std::int32_t i = 1; i <= n; ++i) {
        const double level = double(steps::nearest(double(step * i) * 2.55));
        const double o = double(nShadeOpacity) / 100 * level;
        // Blur counts whose rounded step overshoots 100 per cent, and shade opacities above
        // 100, ask for more than full strength: such passes are drawn at full strength.
        if (o >= 255) {
            out.push_back(255);
            continue;
        }
        const std::int32_t v = steps::nearest(o);
        if (v < 0)
            throw overflow("the shade opacity " + std::to_string(nShadeOpacity) + " is negative");
        out.push_back(std::uint8_t(v));
    }
    return out;
}

// The font request of the object's TxtMark properties.
gdi::LogFont font_request(const ResizeState& s) {
    const double t = float(1440.0 / double(gdi::GetLogPixelsY()));  // twips per pixel
    gdi::LogFont lf;
    if (s.TxtMarkHeight > 0) lf.height = steps::nearest(double(s.TxtMarkHeight) * -20 * 3 / t);
    if (s.TxtMarkWidth > 0) lf.width = steps::nearest(double(s.TxtMarkWidth) * -20 * 3 / t);
    if (s.MarkRotate > 0)
        lf.escapement =
            checked_sum(std::int64_t(s.MarkRotate) * 10, "the text rotation is too large");
    lf.weight = s.TxtMarkBond ? 700 : 0;
    lf.italic = s.TxtMarkItalic != 0;
    lf.underline = s.TxtMarkUnderline != 0;
    lf.strike_out = s.TxtMarkStrikethrough != 0;
    lf.char_set = 1;
    lf.out_precision = 4;
    lf.clip_precision = 0;
    lf.quality = 4;
    lf.pitch_and_family = 0;
    lf.face_name = s.TxtMarkFont;
    return lf;
}

steps::Owned make_font(const gdi::LogFont& lf) {
    if (const std::string& why = gdi::text_unavailable(); !why.empty())
        throw failure::make(failure::kDeviceIO,
                            "text needs FreeType, HarfBuzz and fontconfig (" + why + ")");
    const gdi::Handle f = gdi::CreateFontIndirect(lf);
    if (f == 0)
        throw failure::make(failure::kInvalidArgument,
                            "the font \"" + lf.face_name + "\" cannot be made at this size");
    return steps::Owned(f, false);
}

// Keeps an object selected into a surface for a scope, then puts back what it replaced.
class Selected {
public:
    Selected(gdi::Handle dc, gdi::Handle obj) : dc_(dc), old_(gdi::SelectObject(dc, obj)) {}
    ~Selected() {
        if (old_) gdi::SelectObject(dc_, old_);
    }
    Selected(const Selected&) = delete;
    Selected& operator=(const Selected&) = delete;

private:
    gdi::Handle dc_, old_;
};

// Draws the text at (x, y) on dc: filled, or stroked with the outline pen and filled.
void draw_text(const ResizeState& s, gdi::Handle dc, std::int32_t x, std::int32_t y,
               const std::string& text, std::int32_t TextColor) {
    if (!s.TxtMarkOutlineVisible) {
        gdi::TextOut(dc, x, y, text);
        return;
    }
    const steps::Owned brush(gdi::CreateSolidBrush(std::uint32_t(TextColor)), false);
    const steps::Owned pen(
        gdi::CreatePen(gdi::PS_SOLID, s.TxtMarkOutlineWidth, std::uint32_t(s.TxtMarkOutlineColor)),
        false);
    const Selected with_brush(dc, brush.get()), with_pen(dc, pen.get());
    // The second fill covers the inner half of the stroke: the outline shows outside only.
    gdi::BeginPath(dc);
    gdi::TextOut(dc, x, y, text);
    gdi::EndPath(dc);
    gdi::StrokeAndFillPath(dc);
    gdi::BeginPath(dc);
    gdi::TextOut(dc, x, y, text);
    gdi::EndPath(dc);
    gdi::FillPath(dc);
}

// Where the text's ink falls for a reference point (x, y), widened by the outline pen: ink
// drawn with the reference point moved by (dx, dy) lies within at(dx, dy).
struct Ink {
    gdi::InkBox box;
    std::int64_t pen = 1;
    gdi::InkBox at(std::int64_t dx, std::int64_t dy) const {
        return {box.x0 + dx - pen, box.y0 + dy - pen, box.x1 + dx + pen, box.y1 + dy + pen};
    }
};

Ink ink_of(const ResizeState& s, gdi::Handle font, const std::string& text, std::int32_t x,
           std::int32_t y) {
    const steps::Owned probe = steps::make_surface();
    const Selected with_font(probe.get(), font);
    Ink ink;
    ink.box = gdi::TextInkBox(probe.get(), x, y, text);
    if (s.TxtMarkOutlineVisible) ink.pen = std::max<std::int64_t>(s.TxtMarkOutlineWidth, 1) + 2;
    return ink;
}

gdi::InkBox clipped(const gdi::InkBox& b, std::int64_t x0, std::int64_t y0, std::int64_t x1,
                    std::int64_t y1) {
    return {std::max(b.x0, x0), std::max(b.y0, y0), std::min(b.x1, x1), std::min(b.y1, y1)};
}

// The union of the ink boxes of the shade passes and the text within the W x H picture.
gdi::InkBox ink_box(const Ink& ink, std::int32_t x, std::int32_t y,
                    const std::vector<gdi::Point>& shades, std::int32_t W, std::int32_t H) {
    if (ink.box.empty()) return {};
    gdi::InkBox box = ink.at(0, 0);
    for (const gdi::Point& p : shades) {
        // The text is laid out relative to its reference point, so moving it moves its ink.
        const gdi::InkBox b = ink.at(std::int64_t(p.x) - x, std::int64_t(p.y) - y);
        box = {std::min(box.x0, b.x0), std::min(box.y0, b.y0), std::max(box.x1, b.x1),
               std::max(box.y1, b.y1)};
    }
    return clipped(box, 0, 0, W, H);
}

// What the text lays, worked out before any pixel is touched: the font, the shade's passes and
// the box of all the ink within the W x H picture.
struct TextPlan {
    steps::Owned font;
    std::vector<std::uint8_t> passes;
    std::uint8_t opacity = 0;
    std::vector<gdi::Point> shade_at;
    Ink ink;
    gdi::InkBox box;
};

TextPlan plan_text(ResizeState& s, const std::string& strText, std::int32_t lTop,
                   std::int32_t lLeft, std::int32_t nTxtOpacity, std::int32_t nShadeOpacity,
                   std::int32_t nShadeAngle, std::int32_t nShadeDistance, std::int32_t nShadeBlur,
                   steps::Size size) {
    TextPlan p;
    const Shade shade = shade_geometry(nShadeAngle, nShadeDistance, nShadeBlur);
    if (s.TxtMarkFont.empty()) s.TxtMarkFont = kDefaultFace;
    p.font = make_font(font_request(s));
    p.passes = pass_opacities(shade.n, nShadeOpacity);
    p.opacity = steps::opacity_of(nTxtOpacity, "text opacity");
    for (std::size_t k = 0; k < p.passes.size(); ++k) {
        const std::int64_t i = std::int64_t(k) + 1;
        p.shade_at.push_back({checked_sum(std::int64_t(lLeft) + shade.dx - i,
                                          "the shade lies outside the coordinate range"),
                              checked_sum(std::int64_t(lTop) + shade.dy - i,
                                          "the shade lies outside the coordinate range")});
    }
    // The passes change only the pixels under their ink; elsewhere the working copy
    // equals the canvas, and equal pixels blend to themselves. So the surfaces cover the
    // box of all the ink (the outline's pen beyond it), clipped to the picture.
    p.ink = ink_of(s, p.font.get(), strText, lLeft, lTop);
    p.box = ink_box(p.ink, lLeft, lTop, p.shade_at, size.width, size.height);
    return p;
}

// Lays the planned text on canvas, whose row 0 is row `top` of the picture; it touches the
// rows of the box only.
void lay_text(const ResizeState& s, const TextPlan& p, gdi::Handle canvas, std::int32_t top,
              const std::string& strText, std::int32_t TextColor, std::int32_t lTop,
              std::int32_t lLeft, std::int32_t nShadeColor) {
    if (p.box.empty()) return;
    const gdi::InkBox& box = p.box;
    const auto bx = std::int32_t(box.x0), by = std::int32_t(box.y0);
    const steps::Size area{std::int32_t(box.x1 - box.x0), std::int32_t(box.y1 - box.y0)};
    const steps::Owned working = steps::make_blank_surface(area);
    const Selected working_font(working.get(), p.font.get());
    gdi::BitBlt(working.get(), 0, 0, area.width, area.height, canvas, bx, by - top,
                gdi::SRCCOPY);
    gdi::SetTextColor(working.get(), std::uint32_t(TextColor));
    gdi::SetBkMode(working.get(), gdi::TRANSPARENT);

    if (!p.passes.empty()) {
        // Black is the shade surface's key, so a black shade is drawn as 0x010101.
        const std::uint32_t color = nShadeColor == 0 ? 0x010101 : std::uint32_t(nShadeColor);
        const steps::Owned surface = steps::make_blank_surface(area);
        const steps::Owned black(gdi::CreateSolidBrush(0), false);
        const Selected shade_font(surface.get(), p.font.get()),
            shade_brush(surface.get(), black.get());
        gdi::SetTextColor(surface.get(), color);
        gdi::SetBkMode(surface.get(), gdi::TRANSPARENT);
        // Each pass clears, draws and blends only the box of its own ink: outside it the
        // surface holds the key, which blends to nothing, so the result is the same as
        // over the whole area, at the cost of the text's size rather than the area's.
        for (std::size_t k = 0; k < p.passes.size(); ++k) {
            const gdi::InkBox r = clipped(p.ink.at(std::int64_t(p.shade_at[k].x) - lLeft - bx,
                                                   std::int64_t(p.shade_at[k].y) - lTop - by),
                                          0, 0, area.width, area.height);
            if (r.empty()) continue;
            const auto rx = std::int32_t(r.x0), ry = std::int32_t(r.y0);
            const auto rw = std::int32_t(r.x1 - r.x0), rh = std::int32_t(r.y1 - r.y0);
            gdi::PatBlt(surface.get(), rx, ry, rw, rh, gdi::PATCOPY);
            gdi::TextOut(surface.get(), p.shade_at[k].x - bx, p.shade_at[k].y - by, strText);
            if (!mEffect::AlphaBlendTransparent(working.get(), rx, ry, rw, rh, surface.get(), rx,
                                                ry, p.passes[k], 0u))
                throw not_laid();
        }
    }

    draw_text(s, working.get(), lLeft - bx, lTop - by, strText, TextColor);
    if (!mEffect::AlphaBlendTransparent(canvas, bx, by - top, area.width, area.height,
                                        working.get(), 0, 0, p.opacity, std::nullopt))
        throw not_laid();
}

// The one-call job's way: the picture is decoded a band of rows at a time into the encoder,
// the rows of the text's box held back until the text is laid on them, so the whole picture
// is never in memory. False (nothing done) where that does not give the whole decode's pixels:
// not a JPEG streamed row by row, or one to be turned upright first.
bool text_in_bands(ResizeState& s, const steps::Target& to, const std::string& strText,
                   std::int32_t TextColor, std::int32_t lTop, std::int32_t lLeft,
                   std::int32_t nTxtOpacity, std::int32_t nShadeColor, std::int32_t nShadeOpacity,
                   std::int32_t nShadeAngle, std::int32_t nShadeDistance,
                   std::int32_t nShadeBlur) {
    JpegRows rows;
    if (!steps::open_rows(s, rows)) return false;
    const steps::Size size{rows.Width(), rows.Height()};
    const TextPlan plan = steps::before_rows(s, rows, [&] {
        steps::require_output_within(s, size);
        return plan_text(s, strText, lTop, lLeft, nTxtOpacity, nShadeOpacity, nShadeAngle,
                         nShadeDistance, nShadeBlur, size);
    });
    {
        const std::int64_t by = plan.box.y0, bh = plan.box.empty() ? 0 : plan.box.y1 - by;
        steps::Owned held;  // the box's rows, whole width
        std::shared_ptr<gdi::Bitmap> box_rows;
        if (bh > 0) {
            held = steps::make_blank_surface({size.width, std::int32_t(bh)});
            box_rows = gdi::selected_bitmap(held.get());
        }
        bool laid = false;
        steps::encode_rows(s, size, steps::kAll2x2, [&](const steps::RowBand& b) {
            const std::int64_t end = b.first + b.count;
            for (std::int64_t y = b.first; y < end;) {
                if (bh == 0 || y < by || y >= by + bh) {
                    const std::int64_t n = (bh > 0 && y < by ? std::min(end, by) : end) - y;
                    steps::read_rows(rows, b.row(y), b.step, n);
                    y += n;
                    continue;
                }
                if (!laid) {
                    steps::read_rows(rows, box_rows->row(0), -std::ptrdiff_t(box_rows->stride),
                                     bh);
                    lay_text(s, plan, held.get(), std::int32_t(by), strText, TextColor, lTop,
                             lLeft, nShadeColor);
                    laid = true;
                }
                for (; y < std::min(end, by + bh); ++y)
                    std::memcpy(b.row(y), box_rows->row(std::int32_t(y - by)),
                                3 * std::size_t(size.width));
            }
        });
    }
    steps::finish_rows(s, rows);
    steps::deliver(s, to);
    steps::release(s);
    return true;
}

}  // namespace

void methods::text_mark(ResizeState& s, const steps::Target& to, const std::string& strText,
                        std::int32_t TextColor, std::int32_t lTop, std::int32_t lLeft,
                        std::int32_t nTxtOpacity, std::int32_t nShadeColor,
                        std::int32_t nShadeOpacity, std::int32_t nShadeAngle,
                        std::int32_t nShadeDistance, std::int32_t nShadeBlur) {
    steps::require_drawable(s);
    if (s.OneShot && text_in_bands(s, to, strText, TextColor, lTop, lLeft, nTxtOpacity,
                                   nShadeColor, nShadeOpacity, nShadeAngle, nShadeDistance,
                                   nShadeBlur))
        return;
    Picture& picture = steps::decode_source(s);
    const steps::Size size = steps::measure(picture);
    steps::copy_source_to_canvas(s, picture, size);
    const TextPlan plan = plan_text(s, strText, lTop, lLeft, nTxtOpacity, nShadeOpacity,
                                    nShadeAngle, nShadeDistance, nShadeBlur, size);
    lay_text(s, plan, s.CanvasDC, 0, strText, TextColor, lTop, lLeft, nShadeColor);
    steps::encode(s, s.CanvasDC, size, steps::kAll2x2);
    steps::deliver(s, to);
    steps::release(s);
}

std::int32_t Resize::AddTxtMark(const std::string& TargetFile, const std::string& strText,
                                std::int32_t TextColor, std::int32_t lTop, std::int32_t lLeft,
                                std::int32_t nTxtOpacity, std::int32_t nShadeColor,
                                std::int32_t nShadeOpacity, std::int32_t nShadeAngle,
                                std::int32_t nShadeDistance, std::int32_t nShadeBlur) {
    return guarded<std::int32_t>(s_, 0, [&] {
        methods::text_mark(s_, {TargetFile}, strText, TextColor, lTop, lLeft, nTxtOpacity,
                           nShadeColor, nShadeOpacity, nShadeAngle, nShadeDistance, nShadeBlur);
        return std::int32_t(1);
    });
}

}  // namespace tavrine
