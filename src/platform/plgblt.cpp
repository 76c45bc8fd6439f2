// PlgBlt: a copy onto a parallelogram by the exact inverse of the affine map, nearest
// sampling of pixel centres, so mirrors and quarter turns are exact permutations.
#include <algorithm>

#include "pixels.hpp"

namespace tavrine::gdi {

namespace {

using Wide = __int128;

// num / den as quotient and remainder (den > 0), stepped by a fixed amount per pixel.
struct Stepper {
    Wide q = 0, r = 0, dq = 0, dr = 0, den = 1;
    Stepper(Wide num, Wide step, Wide d) : den(d) {
        split(num, q, r);
        split(step, dq, dr);
    }
    void split(Wide v, Wide& quo, Wide& rem) const {
        quo = v / den;
        rem = v % den;
        if (rem < 0) rem += den, --quo;
    }
    void next() {
        q += dq;
        r += dr;
        if (r >= den) r -= den, ++q;
    }
};

std::uint32_t get_raw(const px::Format& f, const std::uint8_t* row, std::int64_t x) {
    switch (f.bits) {
        case 8: return row[x];
        case 24: return row[3 * x] | row[3 * x + 1] << 8 | std::uint32_t(row[3 * x + 2]) << 16;
        case 32: return reinterpret_cast<const std::uint32_t*>(row)[x];
        default: {
            std::uint32_t v;
            px::read_raw(f, row, x, 1, &v);
            return v;
        }
    }
}

}  // namespace

bool PlgBlt(Handle dst, const Point points[3], Handle src, std::int32_t sx, std::int32_t sy,
            std::int32_t w, std::int32_t h, Handle mask, std::int32_t, std::int32_t) {
    auto ds = surface_of(dst);
    auto ss = surface_of(src);
    // No caller masks; failing beats copying every pixel as if the mask had been applied.
    if (!ds || !ss || !points || mask != 0) return false;
    if (w <= 0 || h <= 0) return true;
    std::shared_ptr<Bitmap> db = ds->bitmap, sb = ss->bitmap;
    std::int64_t ox = sx, oy = sy;  // source rectangle origin in sb
    if (sb == db) {
        std::int64_t cx, cy;
        if (!px::snapshot(*db, sx, sy, w, h, &sb, &cx, &cy)) return false;
        if (!sb) return true;
        ox -= cx;
        oy -= cy;
    }
    const Wide p0x = points[0].x, p0y = points[0].y;
    const Wide a = Wide(points[1].x) - p0x, c = Wide(points[1].y) - p0y;  // source x axis
    const Wide b = Wide(points[2].x) - p0x, d = Wide(points[2].y) - p0y;  // source y axis
    Wide det = a * d - b * c;
    if (det == 0) return true;
    // With q = 2 * (centre - p0): u = w (d qx - b qy) / (2 det), v = h (a qy - c qx) / (2 det).
    Wide den = 2 * det, ku = w, kv = h;
    if (den < 0) den = -den, ku = -ku, kv = -kv;

    const std::int64_t xs[4] = {points[0].x, points[1].x, points[2].x,
                                std::int64_t(points[1].x) + points[2].x - points[0].x};
    const std::int64_t ys[4] = {points[0].y, points[1].y, points[2].y,
                                std::int64_t(points[1].y) + points[2].y - points[0].y};
    const std::int64_t bx0 = std::max<std::int64_t>(*std::min_element(xs, xs + 4), 0);
    const std::int64_t bx1 = std::min<std::int64_t>(*std::max_element(xs, xs + 4), db->width);
    const std::int64_t by0 = std::max<std::int64_t>(*std::min_element(ys, ys + 4), 0);
    const std::int64_t by1 = std::min<std::int64_t>(*std::max_element(ys, ys + 4), db->height);
    if (bx1 <= bx0 || by1 <= by0) return true;
    // Source pixels that exist, relative to the rectangle's origin.
    const Wide u0 = std::max<std::int64_t>(0, -ox), u1 = std::min<std::int64_t>(w, sb->width - ox);
    const Wide v0 = std::max<std::int64_t>(0, -oy), v1 = std::min<std::int64_t>(h, sb->height - oy);
    if (u1 <= u0 || v1 <= v0) return true;

    const px::Plane dp = px::plane_of(*db), sp = px::plane_of(*sb);
    px::Converter conv(sp.fmt, dp.fmt);
    std::vector<std::uint32_t> run(std::size_t(bx1 - bx0));
    for (std::int64_t y = by0; y < by1; ++y) {
        const Wide qx = 2 * Wide(bx0) + 1 - 2 * p0x, qy = 2 * Wide(y) + 1 - 2 * p0y;
        Stepper u(ku * (d * qx - b * qy), ku * 2 * d, den);
        Stepper v(kv * (a * qy - c * qx), -kv * 2 * c, den);
        std::int64_t first = -1, n = 0;
        for (std::int64_t x = bx0; x < bx1; ++x, u.next(), v.next()) {
            if (u.q < u0 || u.q >= u1 || v.q < v0 || v.q >= v1) {
                if (first >= 0) break;  // the inside of a row is one run
                continue;
            }
            if (first < 0) first = x;
            run[std::size_t(n++)] =
                get_raw(sp.fmt, sp.row(oy + std::int64_t(v.q)), ox + std::int64_t(u.q));
        }
        if (n == 0) continue;
        conv.raw(run.data(), std::size_t(n), run.data());
        px::write_raw(dp.fmt, dp.row(y), first, std::size_t(n), run.data());
    }
    return true;
}

}  // namespace tavrine::gdi
