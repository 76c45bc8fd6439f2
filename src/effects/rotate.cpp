// Rotation of a bitmap by any angle: nearest-pixel inverse mapping over 24-bit rows.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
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

}  // namespace

void RotateDC(gdi::Handle dst, std::int32_t cx, std::int32_t cy, gdi::Handle src_dc,
              gdi::Handle src_bitmap, std::uint32_t key_color, double angle,
              std::uint32_t flags) {
    const std::uint8_t key_r = key_color & 0xFF, key_g = (key_color >> 8) & 0xFF,
                       key_b = (key_color >> 16) & 0xFF;
    const bool keyed = flags & 1;

    // The header query fills in the size; a bitmap it cannot find leaves it zero.
    gdi::BitmapInfo query{};
    query.header.width = query.header.height = 0;
    gdi::GetDIBits(src_dc, src_bitmap, 0, 0, nullptr, &query, gdi::DIB_RGB_COLORS);
    const std::int32_t W = query.header.width;
    const std::int32_t H = query.header.height < 0 ? -query.header.height : query.header.height;
    if (W <= 0 || H <= 0) return;

    const std::int32_t D = nearest(std::sqrt(double(W) * W + double(H) * H) + 2);
    const std::int32_t src_stride = stride24(W), sq_stride = stride24(D);
    mul32(src_stride, H);
    mul32(sq_stride, D);

    // The square takes the destination's format so that its background survives the round
    // trip unchanged even when the source has a colour table.
    detail::ScratchSurface square(src_dc, dst, D, D);
    if (!square.ok()) return;
    const std::int32_t X0 = nearest(cx - D / 2.0);
    const std::int32_t Y0 = nearest(cy - D / 2.0);
    gdi::BitBlt(square.dc(), 0, 0, D, D, dst, X0, Y0, gdi::SRCCOPY);

    auto src = detail::buffer<std::uint8_t>(std::size_t(src_stride) * std::size_t(H));
    auto out = detail::buffer<std::uint8_t>(std::size_t(sq_stride) * std::size_t(D));
    if (!src || !out) return;
    gdi::BitmapInfo src_bmi = detail::dib_header(W, H, 24);
    gdi::BitmapInfo sq_bmi = detail::dib_header(D, D, 24);
    if (gdi::GetDIBits(src_dc, src_bitmap, 0, std::uint32_t(H), src.get(), &src_bmi,
                       gdi::DIB_RGB_COLORS) != H ||
        gdi::GetDIBits(square.dc(), square.bitmap(), 0, std::uint32_t(D), out.get(), &sq_bmi,
                       gdi::DIB_RGB_COLORS) != D)
        return;

    double sinA, cosA;
    sin_cos(angle, sinA, cosA);
    const double half_d = D / 2.0, half_w = W / 2.0, half_h = H / 2.0;
    // The column terms of the mapping, computed as the per-pixel formula would.
    std::vector<double> col_cos(static_cast<std::size_t>(D)), col_sin(static_cast<std::size_t>(D));
    for (std::int32_t j = 0; j < D; ++j) {
        col_cos[j] = (j - half_d) * cosA;
        col_sin[j] = (j - half_d) * sinA;
    }

    // Rows count from the bottom in both buffers, as the DIBs hold them.
    for (std::int32_t i = 0; i < D; ++i) {
        const double row_sin = (i - half_d) * sinA, row_cos = (i - half_d) * cosA;
        std::uint8_t* o = out.get() + std::size_t(i) * std::size_t(sq_stride);
        for (std::int32_t j = 0; j < D; ++j, o += 3) {
            const double xs = col_cos[j] - row_sin + half_w;
            const double ys = col_sin[j] + row_cos + half_h;
            const double fx = std::floor(xs + 0.5), fy = std::floor(ys + 0.5);
            if (!(fx >= 0 && fx < W && fy >= 0 && fy < H)) continue;
            const std::uint8_t* p = src.get() + std::size_t(fy) * std::size_t(src_stride) +
                                    std::size_t(fx) * 3;
            if (keyed && p[0] == key_b && p[1] == key_g && p[2] == key_r) continue;
            o[0] = p[0];
            o[1] = p[1];
            o[2] = p[2];
        }
    }

    gdi::SetDIBitsToDevice(dst, X0, Y0, std::uint32_t(D), std::uint32_t(D), 0, 0, 0,
                           std::uint32_t(D), out.get(), &sq_bmi, gdi::DIB_RGB_COLORS);
}

}  // namespace tavrine::mEffect
