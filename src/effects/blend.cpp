// Opacity composite with a transparent key, on 32-bit pixels read back from the surfaces.
#include <algorithm>
#include <cstddef>

#include "effects.hpp"
#include "scratch.hpp"

namespace tavrine::mEffect {

namespace {

void blend_row(std::uint32_t* dst, const std::uint32_t* src, std::int32_t n,
               std::uint8_t opacity, std::optional<std::uint32_t> key) noexcept {
    if (key) {
        const std::uint32_t k = *key;
        for (std::int32_t i = 0; i < n; ++i)
            if (src[i] != k) dst[i] = BlendColor(dst[i], src[i], opacity);
    } else {
        for (std::int32_t i = 0; i < n; ++i) dst[i] = BlendColor(dst[i], src[i], opacity);
    }
}

// cov holds the coverage of src[0..n); pixels without coverage are left out.
void blend_row_covered(std::uint32_t* dst, const std::uint32_t* src, const std::uint8_t* cov,
                       std::int32_t n, std::uint8_t opacity,
                       std::optional<std::uint32_t> key) noexcept {
    for (std::int32_t i = 0; i < n; ++i) {
        const unsigned a = cov[i];
        if (a == 0 || (key && src[i] == *key)) continue;
        const auto o = std::uint8_t((opacity * a + 127) / 255);
        dst[i] = BlendColor(dst[i], src[i], o);
    }
}

}  // namespace

void AlphaBlendTransparent(gdi::Handle dst, std::int32_t x, std::int32_t y, std::int32_t width,
                           std::int32_t height, gdi::Handle src, std::int32_t sx,
                           std::int32_t sy, std::uint8_t opacity,
                           std::optional<std::uint32_t> key, const Coverage* coverage) {
    if (opacity == 0 || width <= 0 || height <= 0) return;
    detail::ScratchSurface under(src, dst, width, height);
    detail::ScratchSurface over(src, dst, width, height);
    if (!under.ok() || !over.ok()) return;
    // A copy that fails (a stale handle) would blend blank pixels in: draw nothing then.
    if (!gdi::BitBlt(under.dc(), 0, 0, width, height, dst, x, y, gdi::SRCCOPY) ||
        !gdi::BitBlt(over.dc(), 0, 0, width, height, src, sx, sy, gdi::SRCCOPY))
        return;

    const std::size_t count = std::size_t(width) * std::size_t(height);
    auto below = detail::buffer<std::uint32_t>(count);
    auto above = detail::buffer<std::uint32_t>(count);
    if (!below || !above) return;
    gdi::BitmapInfo bmi = detail::dib_header(width, height, 32);
    const auto lines = std::uint32_t(height);
    if (gdi::GetDIBits(under.dc(), under.bitmap(), 0, lines, below.get(), &bmi,
                       gdi::DIB_RGB_COLORS) != height ||
        gdi::GetDIBits(over.dc(), over.bitmap(), 0, lines, above.get(), &bmi,
                       gdi::DIB_RGB_COLORS) != height)
        return;

    // Buffer rows run bottom-up; row r from the top is buffer row height - 1 - r.
    for (std::int32_t r = 0; r < height; ++r) {
        const std::size_t offset = std::size_t(height - 1 - r) * std::size_t(width);
        std::uint32_t* d = below.get() + offset;
        const std::uint32_t* s = above.get() + offset;
        if (!coverage) {
            blend_row(d, s, width, opacity, key);
            continue;
        }
        // Only the part of the row that lies on the coverage plane has source pixels.
        const std::int64_t plane_y = std::int64_t(sy) + r;
        if (!coverage->data || plane_y < 0 || plane_y >= coverage->height) continue;
        const std::int64_t c0 = std::max<std::int64_t>(0, -std::int64_t(sx));
        const std::int64_t c1 =
            std::min<std::int64_t>(width, std::int64_t(coverage->width) - sx);
        if (c1 <= c0) continue;
        const std::uint8_t* cov = coverage->data +
                                  std::size_t(plane_y) * std::size_t(coverage->width) +
                                  std::size_t(std::int64_t(sx) + c0);
        blend_row_covered(d + c0, s + c0, cov, std::int32_t(c1 - c0), opacity, key);
    }

    gdi::SetDIBitsToDevice(dst, x, y, std::uint32_t(width), lines, 0, 0, 0, lines, below.get(),
                           &bmi, gdi::DIB_RGB_COLORS);
}

}  // namespace tavrine::mEffect
