// Rotation of a bitmap by any angle: nearest-pixel inverse mapping over 24-bit rows.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <limits>
#include <optional>
#include <vector>

#include "effects.hpp"
#include "scratch.hpp"
#include "tavrine/error.hpp"

namespace tavrine::mEffect {

namespace {

[[noreturn]] void overflow() { throw Error(6, "Overflow"); }

std::int32_t checked(double v) {
    if (!(v >= double(std::numeric_limits<std::int32_t>::min()) &&
          v <= double(std::numeric_limits<std::int32_t>::max())))
        overflow();
    return std::int32_t(v);
}

// Nearest integer, ties to even (the default rounding mode).
std::int32_t nearest(double v) { return checked(std::nearbyint(v)); }

std::int32_t mul32(std::int32_t a, std::int32_t b) {
    std::int32_t r;
    if (__builtin_mul_overflow(a, b, &r)) overflow();
    return r;
}

std::int32_t stride24(std::int32_t width) {
    std::int32_t bytes = mul32(width, 3);
    if (bytes > std::numeric_limits<std::int32_t>::max() - 3) overflow();
    return (bytes + 3) & ~3;
}

// At whole quarter turns the library's sine and cosine are a hair off 0 and 1, and every
// pixel would land on a rounding tie decided by that error; take the exact values there.
void sin_cos(double angle, double& s, double& c) {
    const double r = std::fmod(angle, 360.0);
    if (r == 0) { s = 0; c = 1; return; }
    if (r == 90 || r == -270) { s = 1; c = 0; return; }
    if (r == 180 || r == -180) { s = 0; c = -1; return; }
    if (r == 270 || r == -90) { s = -1; c = 0; return; }
    const double rad = angle * 0.0174532925199433;
    c = std::cos(rad);
    s = std::sin(rad);
}

// Narrows [lo, hi] to the columns j where 0 <= base + slope * j + 0.5 < limit may hold.
void narrow(double& lo, double& hi, double slope, double base, double limit) {
    if (!(std::abs(slope) > 1e-9)) return;
    double a = (-0.5 - base) / slope, b = (limit - 0.5 - base) / slope;
    if (a > b) std::swap(a, b);
    lo = std::max(lo, std::floor(a) - 2);
    hi = std::min(hi, std::ceil(b) + 2);
}

}  // namespace

// The inverse map of square pixels onto the source, rows and columns from the bottom left.
struct Rotation::Mapping {
    Mapping(std::int32_t W, std::int32_t H, std::int32_t D, double sinA, double cosA)
        : W(W), H(H), sinA(sinA), cosA(cosA), half_d(D / 2.0), half_w(W / 2.0), half_h(H / 2.0),
          col_cos(std::size_t(D)), col_sin(std::size_t(D)) {
        // The column terms of the mapping, computed as the per-pixel formula would.
        for (std::int32_t j = 0; j < D; ++j) {
            col_cos[std::size_t(j)] = (j - half_d) * cosA;
            col_sin[std::size_t(j)] = (j - half_d) * sinA;
        }
    }

    // The columns of row i whose map can land on the picture, widened well past any
    // rounding; the exact test in row() still decides every pixel. False when there are none.
    bool columns(std::int32_t i, std::int32_t& j0, std::int32_t& j1) const {
        const double row_sin = (i - half_d) * sinA, row_cos = (i - half_d) * cosA;
        double lo = 0, hi = double(col_cos.size()) - 1;
        narrow(lo, hi, cosA, col_cos[0] - row_sin + half_w, W);
        narrow(lo, hi, sinA, col_sin[0] + row_cos + half_h, H);
        if (!(lo <= hi)) return false;
        j0 = std::int32_t(lo);
        j1 = std::int32_t(hi);
        return true;
    }

    // Square row i, columns j0..j1, onto the pixels from o on; src is bottom-up 24-bit rows.
    void row(std::int32_t i, std::int32_t j0, std::int32_t j1, std::uint8_t* o,
             const std::uint8_t* src, std::size_t src_stride, bool keyed, std::uint8_t key_r,
             std::uint8_t key_g, std::uint8_t key_b) const {
        const double row_sin = (i - half_d) * sinA, row_cos = (i - half_d) * cosA;
        for (std::int32_t j = j0; j <= j1; ++j, o += 3) {
            const double xs = col_cos[std::size_t(j)] - row_sin + half_w;
            const double ys = col_sin[std::size_t(j)] + row_cos + half_h;
            // floor(v) lies in [0, W) exactly when v does, and there truncation is floor.
            const double vx = xs + 0.5, vy = ys + 0.5;
            if (!(vx >= 0 && vx < W && vy >= 0 && vy < H)) continue;
            const std::uint8_t* p = src + std::size_t(vy) * src_stride + std::size_t(vx) * 3;
            if (keyed && p[0] == key_b && p[1] == key_g && p[2] == key_r) continue;
            o[0] = p[0];
            o[1] = p[1];
            o[2] = p[2];
        }
    }

    std::int32_t W, H;
    double sinA, cosA, half_d, half_w, half_h;
    std::vector<double> col_cos, col_sin;
};

Rotation::Rotation(const gdi::Bitmap& source, std::int32_t cx, std::int32_t cy,
                   std::uint32_t key_color, double angle, std::uint32_t flags)
    : source_(source),
      keyed_(flags & 1),
      key_r_(key_color & 0xFF),
      key_g_((key_color >> 8) & 0xFF),
      key_b_((key_color >> 16) & 0xFF) {
    const std::int32_t W = source.width, H = source.height;
    D_ = nearest(std::sqrt(double(W) * W + double(H) * H) + 2);
    mul32(stride24(W), H);
    mul32(stride24(D_), D_);
    X0_ = nearest(cx - D_ / 2.0);
    Y0_ = nearest(cy - D_ / 2.0);
    double sinA, cosA;
    sin_cos(angle, sinA, cosA);
    map_ = std::make_unique<Mapping>(W, H, D_, sinA, cosA);
}

Rotation::~Rotation() = default;

void Rotation::Draw(std::uint8_t* top, std::ptrdiff_t step, std::int64_t y0, std::int64_t y1,
                    std::int64_t width) const {
    const Mapping& map = *map_;
    for (std::int32_t i = 0; i < D_; ++i) {
        // Square row i (from the bottom) lands on destination row Y0 + D - 1 - i.
        const std::int64_t y = std::int64_t(Y0_) + D_ - 1 - i;
        if (y < y0 || y >= y1) continue;
        std::int32_t j0, j1;
        if (!map.columns(i, j0, j1)) continue;
        j0 = std::int32_t(std::max<std::int64_t>(j0, -std::int64_t(X0_)));
        j1 = std::int32_t(std::min<std::int64_t>(j1, width - 1 - X0_));
        if (j0 > j1) continue;
        std::uint8_t* o = top + (y - y0) * step + std::ptrdiff_t(X0_ + j0) * 3;
        map.row(i, j0, j1, o, source_.bits, source_.stride, keyed_, key_r_, key_g_, key_b_);
    }
}

std::pair<std::int64_t, std::int64_t> Rotation::SourceRowsFrom(std::int64_t y) const {
    const Mapping& map = *map_;
    const std::int64_t H = source_.height;
    const double s = map.sinA, c = map.cosA;
    if (c == 0) return {0, H};  // every source row reaches to the last destination row
    // A source pixel (xs, ys), within half a pixel of its centre, lies under square row
    // i = -s (xs - W/2) + c (ys - H/2) + D/2, destination row Y0 + D - 1 - i. Row vy is read
    // from y on while its least i, an affine function of vy, is at most Y0 + D - 1 - y; two
    // rows of margin cover the rounding of the per-pixel sums.
    const double across = std::min(-s * (-0.5 - map.half_w), -s * (map.W - 0.5 - map.half_w));
    const double limit = double(Y0_) + D_ - 1 - double(y) + 2 - across - map.half_d +
                         c * map.half_h + 0.5 * std::abs(c);
    const double bound = limit / c;  // c vy <= limit
    if (c > 0) return {0, std::int64_t(std::clamp(std::floor(bound) + 1, 0.0, double(H)))};
    return {std::int64_t(std::clamp(std::ceil(bound), 0.0, double(H))), H};
}

bool RotateDC(gdi::Handle dst, std::int32_t cx, std::int32_t cy, gdi::Handle src_dc,
              gdi::Handle src_bitmap, std::uint32_t key_color, double angle,
              std::uint32_t flags) {
    const std::uint8_t key_r = key_color & 0xFF, key_g = (key_color >> 8) & 0xFF,
                       key_b = (key_color >> 16) & 0xFF;
    const bool keyed = flags & 1;

    // The header query fills in the size; a bitmap it cannot find leaves it zero.
    gdi::BitmapInfo query{};
    gdi::GetDIBits(src_dc, src_bitmap, 0, 0, nullptr, &query, gdi::DIB_RGB_COLORS);
    const std::int32_t W = query.header.width;
    const std::int32_t H = query.header.height < 0 ? -query.header.height : query.header.height;
    if (W <= 0 || H <= 0) return false;

    const std::int32_t D = nearest(std::sqrt(double(W) * W + double(H) * H) + 2);
    const std::int32_t src_stride = stride24(W), sq_stride = stride24(D);
    mul32(src_stride, H);
    mul32(sq_stride, D);

    const std::int32_t X0 = nearest(cx - D / 2.0);
    const std::int32_t Y0 = nearest(cy - D / 2.0);
    double sinA, cosA;
    sin_cos(angle, sinA, cosA);

    // 24-bit pixels on both sides (and two bitmaps): the square's round trip through a buffer
    // gives back the destination's own pixels, so the mapped ones go straight onto it.
    const auto dst_bitmap = gdi::selected_bitmap(dst);
    const auto source = gdi::bitmap_of(src_bitmap);
    if (gdi::surface_of(dst) && dst_bitmap && source && dst_bitmap != source &&
        dst_bitmap->bit_count == 24 && source->bit_count == 24 && source->width == W &&
        source->height == H) {
        const Rotation turn(*source, cx, cy, key_color, angle, flags);
        if (dst_bitmap->height > 0)
            turn.Draw(dst_bitmap->row(0), -std::ptrdiff_t(dst_bitmap->stride), 0,
                      dst_bitmap->height, dst_bitmap->width);
        return true;
    }

    const Rotation::Mapping map{W, H, D, sinA, cosA};

    // The square takes the destination's format so that its background survives the round
    // trip unchanged even when the source has a colour table.
    std::optional<detail::ScratchSurface> square;
    square.emplace(src_dc, dst, D, D);
    if (!square->ok()) return false;
    gdi::BitBlt(square->dc(), 0, 0, D, D, dst, X0, Y0, gdi::SRCCOPY);

    auto src = detail::buffer<std::uint8_t>(std::size_t(src_stride) * std::size_t(H));
    auto out = detail::buffer<std::uint8_t>(std::size_t(sq_stride) * std::size_t(D));
    if (!src || !out) return false;
    gdi::BitmapInfo src_bmi = detail::dib_header(W, H, 24);
    gdi::BitmapInfo sq_bmi = detail::dib_header(D, D, 24);
    if (gdi::GetDIBits(src_dc, src_bitmap, 0, std::uint32_t(H), src.get(), &src_bmi,
                       gdi::DIB_RGB_COLORS) != H ||
        gdi::GetDIBits(square->dc(), square->bitmap(), 0, std::uint32_t(D), out.get(), &sq_bmi,
                       gdi::DIB_RGB_COLORS) != D)
        return false;

    // The square's pixels are in the buffer now; its bitmap need not outlive them.
    square.reset();

    // Rows count from the bottom in both buffers, as the DIBs hold them.
    for (std::int32_t i = 0; i < D; ++i) {
        std::int32_t j0, j1;
        if (!map.columns(i, j0, j1)) continue;
        std::uint8_t* o =
            out.get() + std::size_t(i) * std::size_t(sq_stride) + std::size_t(j0) * 3;
        map.row(i, j0, j1, o, src.get(), std::size_t(src_stride), keyed, key_r, key_g, key_b);
    }

    gdi::SetDIBitsToDevice(dst, X0, Y0, std::uint32_t(D), std::uint32_t(D), 0, 0, 0,
                           std::uint32_t(D), out.get(), &sq_bmi, gdi::DIB_RGB_COLORS);
    return true;
}

}  // namespace tavrine::mEffect
