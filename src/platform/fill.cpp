// Solid fills: PatBlt, FillRect and Rectangle.
#include <algorithm>

#include "pixels.hpp"

namespace tavrine::gdi {

namespace px {

// Clips to the bitmap in 64 bits, so sums of 32-bit coordinates cannot wrap. The pattern is a raw
// value in the bitmap's own format, and rop3 must not use a source, since none is passed on.
void pattern_rect(Bitmap& b, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                  std::uint8_t rop3, std::uint32_t pattern) {
    const std::int64_t c0 = std::max<std::int64_t>(x, 0),
                       c1 = std::min<std::int64_t>(x + w, b.width);
    const std::int64_t r0 = std::max<std::int64_t>(y, 0),
                       r1 = std::min<std::int64_t>(y + h, b.height);
    if (c1 <= c0 || r1 <= r0) return;
    Plane p = plane_of(b);
    const auto n = std::size_t(c1 - c0);
    // Operations whose result ignores the destination are plain fills of one value.
    const bool uses_dest = ((rop3 >> 1) ^ rop3) & 0x55;
    // The test compares the result bits for destination 0 and 1 in each pair: 0xF0 gives 0, so it
    // ignores the destination, while 0x5A gives 0x55 and needs it.
    if (!uses_dest) {
        std::uint32_t v = pattern;
        apply_rop(rop3, &v, nullptr, pattern, 1, p.fmt.raw_mask());
        for (std::int64_t r = r0; r < r1; ++r) fill_raw(p.fmt, p.row(r), c0, n, v);
        return;
    }
    // Scratch space for one row of pixels, reused for each row.
    std::vector<std::uint32_t> d(n);
    for (std::int64_t r = r0; r < r1; ++r)
        combine_row(p.fmt, p.row(r), c0, n, nullptr, rop3, pattern, d.data());
}

}  // namespace px

namespace {

// The right and bottom edges are exclusive. Empty or inverted rectangles return before the colour
// conversion, which for palette formats would build a nearest-colour search.
void fill_rect(Bitmap& b, std::int64_t l, std::int64_t t, std::int64_t r, std::int64_t btm,
               std::uint32_t colorref) {
    if (r <= l || btm <= t) return;
    const std::uint32_t raw = px::RgbToRaw(px::format_of(b))(px::rgb_of_colorref(colorref));
    px::pattern_rect(b, l, t, r - l, btm - t, px::rop3_of(PATCOPY), raw);
}

}  // namespace

bool PatBlt(Handle dc, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
            std::uint32_t rop) {
    auto s = surface_of(dc);
    const std::uint8_t rop3 = px::rop3_of(rop);
    if (!s || px::rop_uses_source(rop3)) return false;
    // Negative extents name the same rectangle from its other corner.
    std::int64_t x0 = x, y0 = y, w0 = w, h0 = h;
    // x = 10 with w = -4 becomes x0 = 6, w0 = 4, covering columns 6 to 9. Working in 64 bits keeps
    // the negation valid for the smallest 32-bit value.
    if (w0 < 0) x0 += w0, w0 = -w0;
    if (h0 < 0) y0 += h0, h0 = -h0;
    Bitmap& b = *s->bitmap;
    const px::Pattern pat = px::pattern_of(*s, px::format_of(b));
    // A null brush counts as success with nothing drawn, but only if the operation needs the
    // pattern; one such as inverting the destination still runs.
    if (px::rop_uses_pattern(rop3) && pat.null) return true;
    px::pattern_rect(b, x0, y0, w0, h0, rop3, pat.raw);
    return true;
}

// Unlike PatBlt, swapped edges are not reordered: fill_rect draws nothing and the call still
// returns true, as it does for a null brush.
bool FillRect(Handle dc, std::int32_t left, std::int32_t top, std::int32_t right,
              std::int32_t bottom, Handle brush) {
    auto s = surface_of(dc);
    auto o = object_of(brush);
    if (!s || !o || o->kind != Kind::Brush) return false;
    const auto& br = static_cast<const Brush&>(*o);
    if (!br.null) fill_rect(*s->bitmap, left, top, right, bottom, br.color);
    return true;
}

bool Rectangle(Handle dc, std::int32_t left, std::int32_t top, std::int32_t right,
               std::int32_t bottom) {
    auto s = surface_of(dc);
    if (!s) return false;
    std::int64_t l = std::min(left, right), r = std::max(left, right);
    std::int64_t t = std::min(top, bottom), b = std::max(top, bottom);
    Bitmap& bmp = *s->bitmap;
    // The outline lies inside the rectangle, pen-width thick; the brush fills what is left.
    std::int64_t pw = 0;
    // A pen of width 0 still draws one pixel; with no pen or a PS_NULL pen, pw stays 0 and the
    // brush covers the whole rectangle.
    if (s->pen && s->pen->style != PS_NULL) pw = std::max(1, s->pen->width);
    // The clamps keep l <= il <= ir <= r when the pen is thicker than the rectangle allows. For l
    // = 0, r = 10 and pw = 7, il and ir are both 7: the interior is empty and the two sides meet
    // without overlapping.
    const std::int64_t il = std::min(l + pw, r), ir = std::max(r - pw, il);
    const std::int64_t it = std::min(t + pw, b), ib = std::max(b - pw, it);
    if (s->brush && !s->brush->null) fill_rect(bmp, il, it, ir, ib, s->brush->color);
    if (pw > 0) {
        const std::uint32_t c = s->pen->color;
        // Top and bottom take the full width, corners included, so the sides run only from it to
        // ib.
        fill_rect(bmp, l, t, r, it, c);    // top
        fill_rect(bmp, l, ib, r, b, c);    // bottom
        fill_rect(bmp, l, it, il, ib, c);  // left
        fill_rect(bmp, ir, it, r, ib, c);  // right
    }
    return true;
}

}  // namespace tavrine::gdi
