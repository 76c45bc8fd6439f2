// BitBlt: rectangle copies with clipping, overlap, depth conversion and the ternary raster
// operations. On colour-table destinations the operations work on table indices.
#include <algorithm>
#include <cstring>

#include "pixels.hpp"

namespace tavrine::gdi {

namespace px {

// rop3 is a truth table whose bit number is 4P + 2S + D. For 0x66 bits 1, 2, 5 and 6 are set, so
// the result is 1 exactly where S and D differ, whatever P is.
void apply_rop(std::uint8_t rop3, std::uint32_t* d, const std::uint32_t* s, std::uint32_t p,
               std::size_t n, std::uint32_t mask) {
    // Each table bit is widened to a full word, so all 32 bit positions of a pixel are worked out
    // together.
    std::uint32_t t[8];
    for (int m = 0; m < 8; ++m) t[m] = ((rop3 >> m) & 1) ? 0xFFFFFFFFu : 0u;
    // Shannon expansion over D, then S, then P: branch-free for every truth table.
    for (std::size_t i = 0; i < n; ++i) {
        // A null source reads as zero, which suits operations that do not depend on S.
        const std::uint32_t D = d[i], S = s ? s[i] : 0;
        const std::uint32_t g00 = (~D & t[0]) | (D & t[1]), g01 = (~D & t[2]) | (D & t[3]);
        const std::uint32_t g10 = (~D & t[4]) | (D & t[5]), g11 = (~D & t[6]) | (D & t[7]);
        const std::uint32_t f0 = (~S & g00) | (S & g01), f1 = (~S & g10) | (S & g11);
        // Inverting operations also set bits above the pixel's depth; the mask clears them.
        d[i] = ((~p & f0) | (p & f1)) & mask;
    }
}

Pattern pattern_of(const Surface& s, const Format& dst) {
    Pattern p;
    if (!s.brush || s.brush->null) return p;
    p.null = false;
    // The brush colour becomes a raw destination value once, so that apply_rop can combine it with
    // raw pixels directly.
    p.raw = RgbToRaw(dst)(rgb_of_colorref(s.brush->color));
    return p;
}

// Reads, combines and writes back n pixels of one row. src must already be in the destination's
// raw form, and scratch must hold n entries.
void combine_row(const Format& f, std::uint8_t* row, std::int64_t x, std::size_t n,
                 const std::uint32_t* src, std::uint8_t rop3, std::uint32_t pattern,
                 std::uint32_t* scratch) {
    read_raw(f, row, x, n, scratch);
    apply_rop(rop3, scratch, src, pattern, n, f.raw_mask());
    write_raw(f, row, x, n, scratch);
}

void copy_rect(const Plane& dst, std::int64_t dx, std::int64_t dy, const Plane& src,
               std::int64_t sx, std::int64_t sy, std::int64_t w, std::int64_t h) {
    // Also keeps a negative width from becoming a huge buffer size further down.
    if (w <= 0 || h <= 0) return;
    const int bits = dst.fmt.bits;
    // Rows move in the order that reads each source row before it is overwritten.
    const bool upward = dy > sy;
    // Copying three rows from row 0 to row 2 goes 2 to 4, 1 to 3, 0 to 2. Starting at the top
    // would overwrite row 2 before it was read.
    auto row_at = [&](std::int64_t i) { return upward ? h - 1 - i : i; };
    const bool same = same_layout(dst.fmt, src.fmt);
    // Below 8 bits, whole bytes can be moved only if both starts and the width fall on byte
    // boundaries. At 1 bit a width of 24 moves 3 bytes, while a width of 20 goes through the
    // converter.
    if (same &&
        (bits >= 8 || ((dx * bits) % 8 == 0 && (sx * bits) % 8 == 0 && (w * bits) % 8 == 0))) {
        const std::size_t bytes = std::size_t(w * bits / 8);
        for (std::int64_t k = 0; k < h; ++k) {
            const std::int64_t i = row_at(k);
            // memmove, because the two spans of one row may overlap when dy equals sy.
            std::memmove(dst.row(dy + i) + dx * bits / 8, src.row(sy + i) + sx * bits / 8, bytes);
        }
        return;
    }
    std::vector<std::uint32_t> buf(static_cast<std::size_t>(w));
    // Between 24 bits and plain 32 bits one kernel converts straight between the rows
    // (through the buffer when the 32-bit row is not word-aligned).
    auto aligned = [](const std::uint8_t* p) {
        return reinterpret_cast<std::uintptr_t>(p) % 4 == 0;
    };
    if (src.fmt.plain && dst.fmt.plain && bits != src.fmt.bits) {
        const Kernels& k = kernels();
        for (std::int64_t r = 0; r < h; ++r) {
            const std::int64_t i = row_at(r);
            const std::uint8_t* s = src.row(sy + i) + sx * src.fmt.bits / 8;
            std::uint8_t* d = dst.row(dy + i) + dx * bits / 8;
            // bits is the destination's depth, so this branch narrows 32 to 24 and the other two
            // widen.
            if (bits == 24) {
                const std::uint32_t* words = reinterpret_cast<const std::uint32_t*>(s);
                if (!aligned(s))
                    words =
                        static_cast<std::uint32_t*>(std::memcpy(buf.data(), s, std::size_t(w) * 4));
                k.xrgb_to_bgr(d, words, std::size_t(w));
            } else if (aligned(d)) {
                k.bgr_to_xrgb(reinterpret_cast<std::uint32_t*>(d), s, std::size_t(w));
            } else {
                k.bgr_to_xrgb(buf.data(), s, std::size_t(w));
                std::memcpy(d, buf.data(), std::size_t(w) * 4);
            }
        }
        return;
    }
    Converter conv(src.fmt, dst.fmt);
    for (std::int64_t k = 0; k < h; ++k) {
        const std::int64_t i = row_at(k);
        // The whole row is in the buffer before any of it is written, so overlap within a row does
        // no harm.
        conv.span(src.row(sy + i), sx, std::size_t(w), buf.data());
        write_raw(dst.fmt, dst.row(dy + i), dx, std::size_t(w), buf.data());
    }
}

// Copies the part of the rectangle that lies inside the bitmap and reports where it begins. With x
// = -3, w = 10 and a bitmap 5 wide, the copy is 5 wide and *ox is 0. If nothing lies inside, the
// result is true with an empty copy; false means the bitmap could not be made.
bool snapshot(const Bitmap& src, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
              std::shared_ptr<Bitmap>* copy, std::int64_t* ox, std::int64_t* oy) {
    const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
    const std::int64_t x1 = std::min<std::int64_t>(x + w, src.width);
    const std::int64_t y1 = std::min<std::int64_t>(y + h, src.height);
    *ox = x0;
    *oy = y0;
    copy->reset();
    if (x1 <= x0 || y1 <= y0) return true;
    auto c = make_bitmap(std::int32_t(x1 - x0), std::int32_t(y1 - y0), src.bit_count);
    if (!c) return false;
    // The colour table and masks are set before plane_of describes the copy, so that both planes
    // have the same format and pixels keep their raw values.
    c->palette = src.palette;
    c->red_mask = src.red_mask;
    c->green_mask = src.green_mask;
    c->blue_mask = src.blue_mask;
    copy_rect(plane_of(*c), 0, 0, plane_of(src), x0, y0, x1 - x0, y1 - y0);
    *copy = std::move(c);
    return true;
}

}  // namespace px

// Returns false only when a surface it needs is missing; a rectangle that is empty or clipped away
// counts as success. src is not looked up for operations that ignore the source.
bool BitBlt(Handle dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Handle src,
            std::int32_t sx, std::int32_t sy, std::uint32_t rop) {
    auto ds = surface_of(dst);
    if (!ds) return false;
    const std::uint8_t rop3 = px::rop3_of(rop);
    const bool uses_src = px::rop_uses_source(rop3);
    std::shared_ptr<Surface> ss;
    if (uses_src && !(ss = surface_of(src))) return false;
    if (w <= 0 || h <= 0) return true;

    std::shared_ptr<Bitmap> db = ds->bitmap;
    px::Plane dp = px::plane_of(*db);
    // Destination columns [c0, c1) and rows [r0, r1): inside the destination bitmap and,
    // when a source is read, over source pixels that exist.
    std::int64_t c0 = std::max<std::int64_t>(x, 0),
                 c1 = std::min<std::int64_t>(std::int64_t(x) + w, db->width);
    std::int64_t r0 = std::max<std::int64_t>(y, 0),
                 r1 = std::min<std::int64_t>(std::int64_t(y) + h, db->height);
    // Adding ox to a destination column gives its source column. With x = 10, sx = 2, w = 30 and a
    // source 20 wide, ox is -8 and c1 drops from 40 to 28 if the destination is wide enough,
    // leaving 18 columns. The 64-bit sums cannot overflow.
    const std::int64_t ox = std::int64_t(sx) - x, oy = std::int64_t(sy) - y;
    std::shared_ptr<Bitmap> sb;
    if (uses_src) {
        sb = ss->bitmap;
        c0 = std::max(c0, -ox);
        c1 = std::min(c1, sb->width - ox);
        r0 = std::max(r0, -oy);
        r1 = std::min(r1, sb->height - oy);
    }
    if (c1 <= c0 || r1 <= r0) return true;
    const std::int64_t cw = c1 - c0, ch = r1 - r0;

    // A plain copy needs no destination pixels, so it takes the faster path, which handles overlap
    // itself.
    if (rop3 == px::rop3_of(SRCCOPY)) {
        px::copy_rect(dp, c0, r0, px::plane_of(*sb), c0 + ox, r0 + oy, cw, ch);
        return true;
    }
    const px::Pattern pat = px::pattern_of(*ds, dp.fmt);
    if (px::rop_uses_pattern(rop3) && pat.null) return true;  // the null brush paints nothing
    if (!uses_src) {
        px::pattern_rect(*db, c0, r0, cw, ch, rop3, pat.raw);
        return true;
    }
    px::Plane sp = px::plane_of(*sb);
    px::Converter conv(sp.fmt, dp.fmt);
    std::vector<std::uint32_t> s(static_cast<std::size_t>(cw)), d(s.size());
    // True when oy is negative, that is, when the destination lies below the source; rows then go
    // bottom up, as in copy_rect.
    const bool upward = r0 > r0 + oy;
    for (std::int64_t k = 0; k < ch; ++k) {
        const std::int64_t i = upward ? ch - 1 - k : k;
        // The source row is converted to destination values before the destination row is changed,
        // so both may lie in one bitmap.
        conv.span(sp.row(r0 + oy + i), c0 + ox, std::size_t(cw), s.data());
        px::combine_row(dp.fmt, dp.row(r0 + i), c0, std::size_t(cw), s.data(), rop3, pat.raw,
                        d.data());
    }
    return true;
}

}  // namespace tavrine::gdi
