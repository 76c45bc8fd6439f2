// StretchBlt: scaled copies. HALFTONE averages exactly by area when reducing and interpolates
// linearly when enlarging; the other modes keep the source pixel under each centre. Both work
// row by row with per-column weights computed once; no full-size temporary is made.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "pixels.hpp"

namespace tavrine::gdi {

namespace px {

namespace {

enum class Filter { Nearest, Smooth };

constexpr std::int64_t kLinearOne = 1 << 16;

// One axis of a scaled copy. Destination pixel dst0 + i (i < size()) is written from the
// source pixels first[i] .. first[i] + count[i] - 1 with integer weights summing to total[i].
struct Axis {
    std::int64_t dst0 = 0;
    std::vector<std::int64_t> first;
    std::vector<std::uint32_t> count, offset;
    std::vector<std::uint32_t> weights;
    std::vector<std::uint64_t> total;
    std::uint64_t max_total = 0;
    std::int64_t src_lo = 0, src_hi = 0;  // union of the source pixels used
    bool straight = false;                // equal extents, not mirrored: pixel i <- first i

    std::size_t size() const { return first.size(); }
    void add(std::int64_t k, std::uint32_t w) {
        if (w == 0) return;
        if (count.back() > 0 && first.back() + count.back() == k) {
            ++count.back();
        } else if (count.back() == 0) {
            first.back() = k;
            count.back() = 1;
        } else {  // clamped taps land on the pixel already there
            weights.back() += w;
            total.back() += w;
            return;
        }
        weights.push_back(w);
        total.back() += w;
    }
};

// Destination extent d at x on a bitmap of dst_size pixels, source extent s at sx on one of
// src_size. Negative extents count from the other edge; opposite signs mirror.
Axis make_axis(std::int64_t x, std::int64_t d, std::int64_t sx, std::int64_t s,
               std::int64_t dst_size, std::int64_t src_size, Filter filter) {
    Axis a;
    const std::int64_t n = d < 0 ? -d : d, m = s < 0 ? -s : s;
    const std::int64_t dlo = d < 0 ? x + d : x, slo = s < 0 ? sx + s : sx;
    const bool mirror = (d < 0) != (s < 0);
    a.straight = n == m && !mirror;
    // Source pixels the copy may read, relative to slo.
    const std::int64_t vlo = std::max<std::int64_t>(0, -slo);
    const std::int64_t vhi = std::min<std::int64_t>(m, src_size - slo);
    const std::int64_t j0 = std::max<std::int64_t>(0, -dlo), j1 = std::min(n, dst_size - dlo);
    const std::int64_t g = std::gcd(n, m), nn = n / g, mm = m / g;
    const bool area = filter == Filter::Smooth && m > n;
    const bool linear = filter == Filter::Smooth && m < n;
    bool started = false;
    for (std::int64_t j = j0; j < j1; ++j) {
        const std::int64_t jj = mirror ? n - 1 - j : j;
        // The source pixel under the centre decides whether the pixel is written at all.
        using Wide = __int128;  // (2jj + 1) * mm reaches 2^63 for extents near 2^31
        const auto c = std::int64_t((Wide(2 * jj + 1) * mm) / (2 * nn));
        if (c < vlo || c >= vhi) {
            if (started) break;  // the written pixels are one run
            continue;
        }
        if (!started) {
            started = true;
            a.dst0 = dlo + j;
        }
        a.first.push_back(0);
        a.count.push_back(0);
        a.offset.push_back(std::uint32_t(a.weights.size()));
        a.total.push_back(0);
        if (area) {
            // Units of 1/nn source pixel: the footprint is [jj*mm, (jj+1)*mm).
            const std::int64_t f0 = jj * mm, f1 = f0 + mm;
            for (std::int64_t k = std::max(f0 / nn, vlo); k < std::min((f1 + nn - 1) / nn, vhi);
                 ++k)
                a.add(k, std::uint32_t(std::min((k + 1) * nn, f1) - std::max(k * nn, f0)));
        } else if (linear) {
            // Centre position (2jj+1)*mm/(2nn) - 1/2 in source pixels, as num / den.
            const Wide num = Wide(2 * jj + 1) * mm - nn, den = 2 * nn;
            const auto k0 = std::int64_t(num < 0 ? 0 : num / den);
            Wide r = num < 0 ? 0 : num % den, rest = den - r;
            if (den > kLinearOne) {  // keep the weights within 16 bits
                r = (r * kLinearOne + den / 2) / den;
                rest = kLinearOne - r;
            }
            a.add(std::clamp(k0, vlo, vhi - 1), std::uint32_t(rest));
            a.add(std::clamp(k0 + 1, vlo, vhi - 1), std::uint32_t(r));
        } else {
            a.add(c, 1);
        }
        a.max_total = std::max(a.max_total, a.total.back());
    }
    if (a.first.empty()) return a;
    a.src_lo = a.first.front();
    a.src_hi = a.first.front() + a.count.front();
    for (std::size_t i = 0; i < a.size(); ++i) {
        a.first[i] += slo;
        a.src_lo = std::min(a.src_lo, a.first[i]);
        a.src_hi = std::max(a.src_hi, a.first[i] + std::int64_t(a.count[i]));
    }
    return a;
}

// Writes one row of destination raw values at the row's written columns.
struct RowWriter {
    const Plane& dp;
    std::int64_t x0;
    std::uint8_t rop3;
    std::uint32_t pattern;
    std::vector<std::uint32_t> scratch;

    void put(std::int64_t y, const std::uint32_t* raw, std::size_t n) {
        if (rop3 == rop3_of(SRCCOPY)) {
            write_raw(dp.fmt, dp.row(y), x0, n, raw);
        } else {
            scratch.resize(n);
            combine_row(dp.fmt, dp.row(y), x0, n, raw, rop3, pattern, scratch.data());
        }
    }
};

void stretch_nearest(const Plane& dp, const Plane& sp, const Axis& ax, const Axis& ay,
                     std::uint8_t rop3, std::uint32_t pattern) {
    const std::size_t n = ax.size();
    if (ax.straight && rop3 == rop3_of(SRCCOPY)) {
        // Runs of consecutive source rows go as one rectangle: a copy between formats sets up
        // its conversion once per call, which per row made a tall picture cost rows x table.
        for (std::size_t i = 0, run; i < ay.size(); i += run) {
            run = 1;
            while (i + run < ay.size() && ay.first[i + run] == ay.first[i] + std::int64_t(run))
                ++run;
            copy_rect(dp, ax.dst0, ay.dst0 + std::int64_t(i), sp, ax.first[0], ay.first[i],
                      std::int64_t(n), std::int64_t(run));
        }
        return;
    }
    Converter conv(sp.fmt, dp.fmt);
    const std::size_t span = std::size_t(ax.src_hi - ax.src_lo);
    std::vector<std::uint32_t> src(span), out(n);
    RowWriter writer{dp, ax.dst0, rop3, pattern, {}};
    std::int64_t loaded = -1;
    for (std::size_t i = 0; i < ay.size(); ++i) {
        if (ay.first[i] != loaded) {
            loaded = ay.first[i];
            conv.span(sp.row(loaded), ax.src_lo, span, src.data());
        }
        for (std::size_t j = 0; j < n; ++j) out[j] = src[std::size_t(ax.first[j] - ax.src_lo)];
        writer.put(ay.dst0 + std::int64_t(i), out.data(), n);
    }
}

// Rounded quotients (v + d / 2) / d of channel sums by one divisor. The quotients are at
// most 255, so below 2^44 the double quotient truncates to the exact one: a fractional part is
// at least 1/d, far above the rounding error, and the values are exact in double.
template <class Sum>
class Divider {
public:
    void set(Sum d) {
        if (d == d_) return;
        d_ = d;
        half_ = d / 2;
        fast_ = d < (Sum(1) << 44);
        df_ = double(d);
    }
    std::uint32_t operator()(Sum v) const {
        const Sum n = v + half_;
        return fast_ ? std::uint32_t(double(n) / df_) : std::uint32_t(n / d_);
    }

private:
    Sum d_ = 0, half_ = 0;
    double df_ = 0;
    bool fast_ = false;
};

// Weighted sums: rows first into a per-byte accumulator over the used source span, then
// columns. Acc and Sum are wide enough for 255 times the largest totals.
template <class Acc, class Sum>
void stretch_smooth(const Plane& dp, const Plane& sp, const Axis& ax, const Axis& ay,
                    std::uint8_t rop3, std::uint32_t pattern) {
    const std::size_t span = std::size_t(ax.src_hi - ax.src_lo);
    // Direct 24- and 32-bit sources are read in place; others through an RGB row.
    const bool direct = sp.fmt.plain;
    const std::size_t cpp = sp.fmt.bits == 24 ? 3 : 4;
    Format xrgb;
    xrgb.bits = 32;
    xrgb.plain = true;
    Converter conv(sp.fmt, xrgb);
    std::vector<std::uint32_t> rgb_row(direct ? 0 : span);
    std::vector<Acc> acc;
    const std::size_t n = ax.size();
    std::vector<std::uint32_t> out(n);
    RgbToRaw to_dst(dp.fmt);
    RowWriter writer{dp, ax.dst0, rop3, pattern, {}};
    // Every pixel from the next two source pixels at one weight (a halved width).
    bool halving = n > 0;
    for (std::size_t j = 0; halving && j < n; ++j)
        halving = ax.count[j] == 2 && ax.first[j] == ax.first[0] + 2 * std::int64_t(j) &&
                  ax.weights[ax.offset[j]] == ax.weights[0] &&
                  ax.weights[ax.offset[j] + 1] == ax.weights[0] && ax.total[j] == ax.total[0];
    // An odd width 2n - 1 to n: pixel j from source pixels 2j - 1, 2j, 2j + 1 by j, n, n - 1 - j.
    const auto odd_n = std::uint32_t(n);
    bool odd_halving = !halving && n >= 2 && ax.src_hi - ax.src_lo == 2 * std::int64_t(n) - 1;
    for (std::uint32_t j = 0; odd_halving && j < odd_n; ++j) {
        const std::uint32_t* wx = ax.weights.data() + ax.offset[j];
        const std::uint32_t taps = (j > 0) + 1 + (j + 1 < odd_n);
        odd_halving = ax.count[j] == taps && ax.total[j] == 2 * odd_n - 1 &&
                      ax.first[j] == ax.first[0] + (j > 0 ? 2 * std::int64_t(j) - 1 : 0) &&
                      (j == 0 || wx[0] == j) && wx[j > 0] == odd_n &&
                      (j + 1 == odd_n || wx[taps - 1] == odd_n - 1 - j);
    }
    // Halved widths of 24-bit rows go from the rows of each pixel row straight to the
    // destination row, or to B,G,R bytes for others, when they are few and weigh little.
    const bool fused = halving && direct && cpp == 3;
    const bool fused_odd = odd_halving && direct && cpp == 3;
    auto one_pass = [&](std::size_t i) {
        if (fused) return ay.count[i] <= 3 && ay.total[i] <= kHalveRowsMaxTotal;
        const std::uint32_t* wy = ay.weights.data() + ay.offset[i];
        return fused_odd && ay.count[i] <= 2 && wy[0] < 128 && (ay.count[i] < 2 || wy[1] < 128) &&
               ay.total[i] <= 128 && ay.total[i] * (2 * n - 1) <= kHalveRowsMaxDivisor;
    };
    const auto pass = fused ? kernels().halve_rows : kernels().halve_odd_rows;
    const bool to_row = dp.fmt.bits == 24 && rop3 == rop3_of(SRCCOPY);
    std::vector<std::uint8_t> bgr((fused || fused_odd) && !to_row ? 3 * n : 0);
    auto source_bytes = [&](std::int64_t k) -> const std::uint8_t* {
        if (direct) return sp.row(k) + std::size_t(ax.src_lo) * cpp;
        conv.span(sp.row(k), ax.src_lo, span, rgb_row.data());
        return reinterpret_cast<const std::uint8_t*>(rgb_row.data());
    };
    for (std::size_t i = 0; i < ay.size(); ++i) {
        const std::uint32_t* wy = ay.weights.data() + ay.offset[i];
        const std::int64_t y = ay.dst0 + std::int64_t(i);
        if (one_pass(i)) {
            const std::uint8_t* rows[3];
            std::uint32_t w[3] = {};
            for (std::uint32_t t = 0; t < 3; ++t) {
                rows[t] =
                    sp.row(ay.first[i] + (t < ay.count[i] ? t : 0)) + std::size_t(ax.first[0]) * 3;
                if (t < ay.count[i]) w[t] = wy[t];
            }
            if (to_row) {
                pass(dp.row(y) + std::size_t(ax.dst0) * 3, rows, w, n);
                continue;
            }
            pass(bgr.data(), rows, w, n);
            kernels().bgr_to_xrgb(out.data(), bgr.data(), n);
            to_dst.convert(out.data(), n, out.data());
            writer.put(y, out.data(), n);
            continue;
        }
        acc.resize(span * cpp);
        for (std::uint32_t t = 0; t < ay.count[i]; ++t) {
            const std::uint8_t* bytes = source_bytes(ay.first[i] + t);
            if constexpr (sizeof(Acc) == 4) {
                (t == 0 ? kernels().weigh : kernels().weigh_add)(acc.data(), bytes, wy[t],
                                                                 acc.size());
            } else {
                for (std::size_t k = 0; k < acc.size(); ++k)
                    acc[k] = (t == 0 ? 0 : acc[k]) + Acc(wy[t]) * bytes[k];
            }
        }
        const Sum ty = ay.total[i];
        Divider<Sum> divide;
        if (halving) {
            // Two equal taps per pixel, side by side: the sums need no weights of their own.
            const Sum w = ax.weights[0];
            divide.set(ty * ax.total[0]);
            const Acc* a = acc.data() + std::size_t(ax.first[0] - ax.src_lo) * cpp;
            // (w (a + b) + d / 2) / d with d = 2 w ty is (a + b + ty) / 2ty.
            if (sizeof(Acc) == 4 && cpp == 3 && ty < (Sum(1) << 23)) {
                kernels().halve(out.data(), reinterpret_cast<const std::uint32_t*>(a), n,
                                std::uint32_t(ty));
                to_dst.convert(out.data(), n, out.data());
                writer.put(y, out.data(), n);
                continue;
            }
            for (std::size_t j = 0; j < n; ++j, a += 2 * cpp)
                out[j] = divide(w * (Sum(a[2]) + a[2 + cpp])) << 16 |
                         divide(w * (Sum(a[1]) + a[1 + cpp])) << 8 |
                         divide(w * (Sum(a[0]) + a[cpp]));
            to_dst.convert(out.data(), n, out.data());
            writer.put(y, out.data(), n);
            continue;
        }
        for (std::size_t j = 0; j < n; ++j) {
            const std::uint32_t* wx = ax.weights.data() + ax.offset[j];
            const Acc* a = acc.data() + std::size_t(ax.first[j] - ax.src_lo) * cpp;
            Sum b = 0, g = 0, r = 0;
            for (std::uint32_t t = 0; t < ax.count[j]; ++t, a += cpp) {
                b += Sum(wx[t]) * a[0];
                g += Sum(wx[t]) * a[1];
                r += Sum(wx[t]) * a[2];
            }
            divide.set(ty * ax.total[j]);
            out[j] = divide(r) << 16 | divide(g) << 8 | divide(b);
        }
        to_dst.convert(out.data(), n, out.data());
        writer.put(y, out.data(), n);
    }
}

}  // namespace

void stretch(Bitmap& dst, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
             const Bitmap& src, std::int64_t sx, std::int64_t sy, std::int64_t sw, std::int64_t sh,
             bool smooth, std::uint8_t rop3, std::uint32_t pattern) {
    if (w == 0 || h == 0 || sw == 0 || sh == 0) return;
    // At equal size every mode is the exact copy.
    const bool same_size =
        (w < 0 ? -w : w) == (sw < 0 ? -sw : sw) && (h < 0 ? -h : h) == (sh < 0 ? -sh : sh);
    const Filter f = smooth && !same_size ? Filter::Smooth : Filter::Nearest;
    const Axis ax = make_axis(x, w, sx, sw, dst.width, src.width, f);
    if (ax.size() == 0) return;
    const Axis ay = make_axis(y, h, sy, sh, dst.height, src.height, f);
    if (ay.size() == 0) return;
    const Plane dp = plane_of(dst), sp = plane_of(src);
    if (f == Filter::Nearest) {
        stretch_nearest(dp, sp, ax, ay, rop3, pattern);
    } else if (255 * ay.max_total <= 0xFFFFFFFFu) {
        stretch_smooth<std::uint32_t, std::uint64_t>(dp, sp, ax, ay, rop3, pattern);
    } else {
        stretch_smooth<std::uint64_t, unsigned __int128>(dp, sp, ax, ay, rop3, pattern);
    }
}

}  // namespace px

bool StretchBlt(Handle dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                Handle src, std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh,
                std::uint32_t rop) {
    auto ds = surface_of(dst);
    if (!ds) return false;
    const std::uint8_t rop3 = px::rop3_of(rop);
    if (!px::rop_uses_source(rop3)) return PatBlt(dst, x, y, w, h, rop);
    auto ss = surface_of(src);
    if (!ss) return false;
    std::shared_ptr<Bitmap> db = ds->bitmap, sb = ss->bitmap;
    const px::Pattern pat = px::pattern_of(*ds, px::format_of(*db));
    if (px::rop_uses_pattern(rop3) && pat.null) return true;
    if (w == 0 || h == 0 || sw == 0 || sh == 0) return true;
    std::int64_t ssx = sx, ssy = sy;
    if (sb == db) {
        // Onto itself: read from a copy of the source rectangle.
        std::int64_t ox, oy;
        if (!px::snapshot(*db, sw < 0 ? std::int64_t(sx) + sw : sx,
                          sh < 0 ? std::int64_t(sy) + sh : sy, sw < 0 ? -std::int64_t(sw) : sw,
                          sh < 0 ? -std::int64_t(sh) : sh, &sb, &ox, &oy))
            return false;
        if (!sb) return true;
        ssx -= ox;
        ssy -= oy;
    }
    px::stretch(*db, x, y, w, h, *sb, ssx, ssy, sw, sh, ds->stretch_mode == HALFTONE, rop3,
                pat.raw);
    return true;
}

}  // namespace tavrine::gdi
