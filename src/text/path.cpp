// Outlines onto bitmaps: anti-aliased non-zero fills in bands of rows, pen strokes with
// FreeType's stroker, and the coverage blended into every pixel format the layer has.
#include <algorithm>
#include <cstring>

#include "platform/pixels.hpp"
#include "text_libraries.hpp"

namespace tavrine::gdi {

namespace {

// A FreeType library for this thread's rasterising and stroking: the layer shares no
// FreeType object between threads except the faces, which are locked.
class ThreadLibrary {
public:
    ThreadLibrary() {
        // If FreeType is missing or fails to start, lib_ stays null; fill_outlines then draws
        // nothing and stroke_outline returns an empty outline.
        if (!text_libraries().cause.empty() || ft().Init_FreeType(&lib_) != 0) lib_ = nullptr;
    }
    ~ThreadLibrary() {
        if (lib_) ft().Done_FreeType(lib_);
    }
    FT_Library get() const { return lib_; }

private:
    FT_Library lib_ = nullptr;
};

FT_Library thread_library() {
    // Made at a thread's first use and destroyed when that thread ends.
    thread_local ThreadLibrary lib;
    return lib.get();
}

constexpr std::size_t kBandBytes = std::size_t(1) << 22;  // coverage held at once
constexpr std::int64_t kMargin = 2;

struct Band {
    std::uint8_t* mask;
    std::int64_t width;
};

void add_spans(int y, int count, const FT_Span* spans, void* user) {
    const Band& b = *static_cast<const Band*>(user);
    // Row 0 is the top of the mask, because device y grows downwards; params.clip_box keeps x and
    // y inside it.
    std::uint8_t* row = b.mask + std::int64_t(y) * b.width;
    for (int i = 0; i < count; ++i) {
        std::uint8_t* p = row + spans[i].x;
        // 200 and 100 at one pixel give 255, not a wrapped 44.
        const unsigned c = spans[i].coverage;
        // Saturating sums: glyphs that meet at a pixel's edge cover it together.
        for (unsigned k = 0; k < spans[i].len; ++k) p[k] = std::uint8_t(std::min(255u, p[k] + c));
    }
}

constexpr std::uint8_t mix(unsigned d, unsigned s, unsigned a) {
    // Adding 127 rounds to the nearest; coverage 0 gives d back and 255 gives s. mix(0, 255, 128)
    // is 128.
    return std::uint8_t((d * (255 - a) + s * a + 127) / 255);
}

// Blends one row of coverage into pixels [x, x + n) of a bitmap row.
void blend_row(const px::Format& f, px::RgbToRaw& to_raw, std::uint8_t* row, std::int64_t x,
               const std::uint8_t* cover, std::size_t n, std::uint32_t rgb,
               std::vector<std::uint32_t>& scratch) {
    const unsigned r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    // Bytes are stored blue, green, red; a fourth byte is left untouched.
    if (f.bits == 24 || (f.bits == 32 && f.plain)) {
        const std::size_t bpp = std::size_t(f.bits / 8);
        std::uint8_t* p = row + std::size_t(x) * bpp;
        for (std::size_t i = 0; i < n; ++i, p += bpp) {
            const unsigned a = cover[i];
            if (a == 0) continue;
            p[0] = mix(p[0], b, a);
            p[1] = mix(p[1], g, a);
            p[2] = mix(p[2], r, a);
        }
        return;
    }
    scratch.resize(n);
    px::read_raw(f, row, x, n, scratch.data());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned a = cover[i];
        // Skipped pixels keep their raw value, with no trip through RGB that might change it.
        if (a == 0) continue;
        const std::uint32_t d = px::raw_to_rgb(f, scratch[i]);
        const std::uint32_t m = std::uint32_t(mix((d >> 16) & 0xFF, r, a)) << 16 |
                                std::uint32_t(mix((d >> 8) & 0xFF, g, a)) << 8 |
                                mix(d & 0xFF, b, a);
        scratch[i] = to_raw(m);
    }
    px::write_raw(f, row, x, n, scratch.data());
}

// Division rounds towards zero, so negatives are handled apart: -1 gives -1, not 0. ceil_px
// mirrors it, and 1 gives 1.
std::int64_t floor_px(FT_Pos v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); }
std::int64_t ceil_px(FT_Pos v) { return -floor_px(-v); }

}  // namespace

void fill_outlines(Bitmap& bitmap, const std::vector<const Outline*>& outlines, std::uint32_t rgb) {
    FT_Library lib = thread_library();
    if (!lib || outlines.empty()) return;
    const px::Format f = px::format_of(bitmap);
    if (f.bits == 0) return;

    // The box starts inside out, so if all outlines are empty it stays so and the test below
    // returns.
    std::int64_t x0 = bitmap.width, y0 = bitmap.height, x1 = 0, y1 = 0;
    for (const Outline* o : outlines) {
        if (o->empty()) continue;
        x0 = std::min(x0, floor_px(o->box.xMin));
        y0 = std::min(y0, floor_px(o->box.yMin));
        x1 = std::max(x1, ceil_px(o->box.xMax));
        y1 = std::max(y1, ceil_px(o->box.yMax));
    }
    x0 = std::max<std::int64_t>(x0, 0);
    y0 = std::max<std::int64_t>(y0, 0);
    x1 = std::min<std::int64_t>(x1, bitmap.width);
    y1 = std::min<std::int64_t>(y1, bitmap.height);
    if (x1 <= x0 || y1 <= y0) return;

    // The rasteriser rounds the coverage next to a clipped edge differently from where the
    // outline runs on: the mask has kMargin columns and rows before the drawn ones, so that
    // clipped text gives exactly the pixels of unclipped text.
    const std::int64_t w = x1 - x0 + kMargin;
    // Rows per band, at least one: a width of 1002 gives 4185, cut down to the height needed.
    const std::int64_t rows = std::clamp<std::int64_t>(std::int64_t(kBandBytes) / w, 1, y1 - y0);
    std::vector<std::uint8_t> mask(std::size_t(w * (rows + kMargin)));
    std::vector<FT_Vector> moved;
    std::vector<std::uint32_t> scratch;
    px::RgbToRaw to_raw(f);
    const std::int64_t mx = x0 - kMargin;

    for (std::int64_t by = y0; by < y1; by += rows) {
        // The last band may be shorter. my is the device row of mask row 0, kMargin above the
        // first drawn row.
        const std::int64_t bh = std::min(rows, y1 - by), my = by - kMargin;
        std::fill(mask.begin(), mask.end(), 0);
        Band band{mask.data(), w};
        bool drawn = false;
        for (const Outline* o : outlines) {
            // Outlines that miss this band and its margin are skipped before their points are
            // copied.
            if (o->empty() || ceil_px(o->box.yMax) <= my || floor_px(o->box.yMin) >= by + bh ||
                ceil_px(o->box.xMax) <= mx || floor_px(o->box.xMin) >= x1)
                continue;
            // Band-relative coordinates keep the rasteriser's numbers small.
            moved.resize(o->points.size());
            for (std::size_t i = 0; i < moved.size(); ++i)
                moved[i] = FT_Vector{o->points[i].x - mx * 64, o->points[i].y - my * 64};
            FT_Outline view = o->view();
            // Tags and contours still come from o; only the points are swapped for the shifted
            // copy.
            view.points = moved.data();
            FT_Raster_Params params{};
            params.source = &view;
            // Direct mode sends coverage to add_spans instead of a bitmap. Outlines add up in the
            // mask first, so overlapping ones are blended into a pixel once.
            params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
            params.gray_spans = add_spans;
            params.user = &band;
            params.clip_box = FT_BBox{0, 0, FT_Pos(w), FT_Pos(bh + kMargin)};
            if (ft().Outline_Render(lib, &view, &params) == 0) drawn = true;
        }
        if (!drawn) continue;
        for (std::int64_t y = 0; y < bh; ++y) {
            // The margin rows are skipped here, and its columns by starting a at kMargin, so each
            // row is blended by one band.
            const std::uint8_t* cover = mask.data() + (y + kMargin) * w;
            std::int64_t a = kMargin, b = w;
            while (a < b && cover[a] == 0) ++a;
            while (b > a && cover[b - 1] == 0) --b;
            if (a == b) continue;
            blend_row(f, to_raw, bitmap.row(std::int32_t(by + y)), mx + a, cover + a,
                      std::size_t(b - a), rgb, scratch);
        }
    }
}

Outline stroke_outline(const Outline& outline, std::int32_t pen_width) {
    Outline out;
    FT_Library lib = thread_library();
    if (!lib || outline.empty()) return out;
    const std::int64_t width = std::clamp<std::int64_t>(pen_width, 1, kClipMargin);
    // Stroke near the origin; the stroker's fixed-point products stay small there.
    const FT_Pos ox = outline.box.xMin & ~FT_Pos(63), oy = outline.box.yMin & ~FT_Pos(63);
    // A copy, because the caller's outline must not move; whole-pixel offsets keep its position
    // within a pixel.
    Outline local = outline;
    local.translate(-ox, -oy);

    FT_Stroker stroker = nullptr;
    if (ft().Stroker_New(lib, &stroker) != 0) return out;
    // The stroker takes a radius in 1/64 pixel, so the width is halved: 3 pixels give 96, or 1.5.
    ft().Stroker_Set(stroker, FT_Fixed(width * 32), FT_STROKER_LINECAP_ROUND,
                     FT_STROKER_LINEJOIN_ROUND, 0);
    FT_Outline view = local.view();
    FT_UInt points = 0, contours = 0;
    // The 0 treats contours as closed. The counts are checked before exporting because an
    // FT_Outline cannot hold more.
    if (ft().Stroker_ParseOutline(stroker, &view, 0) == 0 &&
        ft().Stroker_GetCounts(stroker, &points, &contours) == 0 && points > 0 &&
        points <= FT_OUTLINE_POINTS_MAX && contours <= FT_OUTLINE_CONTOURS_MAX) {
        out.points.resize(points);
        out.tags.resize(points);
        out.contours.resize(contours);
        FT_Outline dst = out.view();
        // Export appends after the counts it finds, so they start at 0; the room it writes into is
        // what the resizes above provide.
        dst.n_points = 0;
        dst.n_contours = 0;
        ft().Stroker_Export(stroker, &dst);
        out.points.resize(std::size_t(dst.n_points));
        out.tags.resize(std::size_t(dst.n_points));
        out.contours.resize(std::size_t(dst.n_contours));
        out.update_box();
        // Must follow update_box, since translate shifts the box too.
        out.translate(ox, oy);
    }
    ft().Stroker_Done(stroker);
    return out;
}

}  // namespace tavrine::gdi
