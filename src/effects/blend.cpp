// Opacity composite with a transparent key, on 32-bit pixels read back from the surfaces.
#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>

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

// Rectangles are composited in bands of whole rows through scratch surfaces of the band's
// height: every pixel is treated on its own, so the result is that of one pass over the whole
// rectangle, with a bounded amount of memory.
constexpr std::int64_t kBandPixels = std::int64_t(1) << 20;

class Band {
public:
    Band(gdi::Handle dst, gdi::Handle src, std::int32_t width, std::int32_t rows)
        : under_(src, dst, width, rows),
          over_(src, dst, width, rows),
          below_(detail::buffer<std::uint32_t>(std::size_t(width) * std::size_t(rows))),
          above_(detail::buffer<std::uint32_t>(std::size_t(width) * std::size_t(rows))),
          bmi_(detail::dib_header(width, rows, 32)),
          width_(width),
          rows_(rows) {}

    bool ok() const { return under_.ok() && over_.ok() && below_ && above_; }

    // One band: destination rows from y, source rows from sy, the coverage rows alongside.
    bool run(gdi::Handle dst, std::int32_t x, std::int32_t y, gdi::Handle src, std::int32_t sx,
             std::int32_t sy, std::uint8_t opacity, std::optional<std::uint32_t> key,
             const Coverage* coverage) {
        const std::int32_t w = width_, h = rows_;
        // A copy that fails (a stale handle) would blend blank pixels in: draw nothing then.
        if (!gdi::BitBlt(under_.dc(), 0, 0, w, h, dst, x, y, gdi::SRCCOPY) ||
            !gdi::BitBlt(over_.dc(), 0, 0, w, h, src, sx, sy, gdi::SRCCOPY))
            return false;
        const auto lines = std::uint32_t(h);
        if (gdi::GetDIBits(under_.dc(), under_.bitmap(), 0, lines, below_.get(), &bmi_,
                           gdi::DIB_RGB_COLORS) != h ||
            gdi::GetDIBits(over_.dc(), over_.bitmap(), 0, lines, above_.get(), &bmi_,
                           gdi::DIB_RGB_COLORS) != h)
            return false;

        // Buffer rows run bottom-up; row r from the top is buffer row h - 1 - r.
        for (std::int32_t r = 0; r < h; ++r) {
            const std::size_t offset = std::size_t(h - 1 - r) * std::size_t(w);
            std::uint32_t* d = below_.get() + offset;
            const std::uint32_t* s = above_.get() + offset;
            if (!coverage) {
                blend_row(d, s, w, opacity, key);
                continue;
            }
            // Only the part of the row that lies on the coverage plane has source pixels.
            const std::int64_t plane_y = std::int64_t(sy) + r;
            if (!coverage->data || plane_y < 0 || plane_y >= coverage->height) continue;
            const std::int64_t c0 = std::max<std::int64_t>(0, -std::int64_t(sx));
            const std::int64_t c1 = std::min<std::int64_t>(w, std::int64_t(coverage->width) - sx);
            if (c1 <= c0) continue;
            const std::uint8_t* cov = coverage->data +
                                      std::size_t(plane_y) * std::size_t(coverage->width) +
                                      std::size_t(std::int64_t(sx) + c0);
            blend_row_covered(d + c0, s + c0, cov, std::int32_t(c1 - c0), opacity, key);
        }
        gdi::SetDIBitsToDevice(dst, x, y, std::uint32_t(w), lines, 0, 0, 0, lines, below_.get(),
                               &bmi_, gdi::DIB_RGB_COLORS);
        return true;
    }

private:
    detail::ScratchSurface under_, over_;
    std::unique_ptr<std::uint32_t[]> below_, above_;
    gdi::BitmapInfo bmi_;
    std::int32_t width_, rows_;
};

bool fits32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() &&
           v <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

bool AlphaBlendTransparent(gdi::Handle dst, std::int32_t x, std::int32_t y, std::int32_t width,
                           std::int32_t height, gdi::Handle src, std::int32_t sx,
                           std::int32_t sy, std::uint8_t opacity,
                           std::optional<std::uint32_t> key, const Coverage* coverage) {
    if (opacity == 0 || width <= 0 || height <= 0) return true;
    // What lies outside the destination would be clipped on the way back: leave it out from
    // the start, which also bounds the work by the destination's size.
    const auto target = gdi::selected_bitmap(dst);
    if (!target) return false;
    const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t(x) + width, target->width);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t(y) + height, target->height);
    const std::int64_t src_x = sx + (x0 - x), src_y = sy + (y0 - y);
    if (x1 <= x0 || y1 <= y0 || !fits32(src_x) || !fits32(src_y + (y1 - y0))) return true;
    const auto w = std::int32_t(x1 - x0), h = std::int32_t(y1 - y0);

    // A surface laid over itself is read whole before anything is written back.
    const bool same = gdi::selected_bitmap(src) == target;
    const auto band_rows =
        same ? h : std::int32_t(std::clamp<std::int64_t>(kBandPixels / w, 1, h));
    // Everything is had before the first band is written, so a failure changes nothing.
    Band band(dst, src, w, band_rows);
    std::optional<Band> tail;
    if (h % band_rows != 0) tail.emplace(dst, src, w, h % band_rows);
    if (!band.ok() || (tail && !tail->ok())) return false;
    for (std::int32_t top = 0; top < h; top += band_rows) {
        Band& b = h - top < band_rows ? *tail : band;
        if (!b.run(dst, std::int32_t(x0), std::int32_t(y0 + top), src, std::int32_t(src_x),
                   std::int32_t(src_y + top), opacity, key, coverage))
            return false;
    }
    return true;
}

}  // namespace tavrine::mEffect
