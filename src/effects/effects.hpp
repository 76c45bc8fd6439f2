// mEffect: software pixel effects on drawing surfaces: blending one surface over another by
// opacity with a transparent key, and turning a bitmap by any angle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "platform/gdi.hpp"

namespace tavrine::mEffect {

// Mixes two 0x00RRGGBB values by an opacity 0..255: the red and green channels are rounded
// down, the blue channel to nearest; 0 and 255 return an input unchanged, all 32 bits.
constexpr std::uint32_t BlendColor(std::uint32_t background, std::uint32_t foreground,
                                   std::uint8_t opacity) noexcept {
    if (opacity == 0) return background;
    if (opacity == 255) return foreground;
    const std::uint32_t o = opacity, k = 255 - opacity;
    auto mix = [&](unsigned shift) {
        return ((background >> shift) & 0xFF) * k + ((foreground >> shift) & 0xFF) * o;
    };
    return (mix(16) / 255) << 16 | (mix(8) / 255) << 8 | (mix(0) + 127) / 255;
}

// Coverage of the source surface's bitmap (a decoded mark's alpha plane): width * height
// bytes, top row first, indexed by source coordinates. 0 leaves a pixel out, partial coverage
// scales the opacity, 255 (and no coverage at all) blends at the opacity as it is.
struct Coverage {
    const std::uint8_t* data = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Lays width x height pixels of src at (sx, sy) over dst at (x, y) by opacity, leaving out
// source pixels equal to key (0x00RRGGBB). Clipped to the destination. False when it could not
// do its work (a bad handle, no memory for its surfaces); the destination is then unchanged.
bool AlphaBlendTransparent(gdi::Handle dst, std::int32_t x, std::int32_t y, std::int32_t width,
                           std::int32_t height, gdi::Handle src, std::int32_t sx,
                           std::int32_t sy, std::uint8_t opacity,
                           std::optional<std::uint32_t> key,
                           const Coverage* coverage = nullptr);

// Draws src_bitmap turned clockwise by angle degrees onto dst, centred on (cx, cy), by
// nearest-pixel inverse mapping. With flags bit 0 set, source pixels of key_color (0x00BBGGRR)
// are left out. Throws Error 6 when the working sizes do not fit 32 bits; false when it drew
// nothing because a handle was bad or its square and buffers could not be had.
// RotateDC's drawing for a 24-bit source onto 24-bit rows given a band at a time, as for a
// canvas that is never whole: Draw writes what RotateDC writes on destination rows y0 .. y1 - 1
// of a destination `width` pixels wide, row y at top + (y - y0) * step. Throws Error 6 as
// RotateDC does; the source must outlive the object.
class Rotation {
public:
    Rotation(const gdi::Bitmap& source, std::int32_t cx, std::int32_t cy, std::uint32_t key_color,
             double angle, std::uint32_t flags);
    ~Rotation();
    void Draw(std::uint8_t* top, std::ptrdiff_t step, std::int64_t y0, std::int64_t y1,
              std::int64_t width) const;
    // The source rows, counted from the bottom as they lie in memory, that Draw may read for
    // destination rows y and below: [first, second), a little wider than their exact reach.
    std::pair<std::int64_t, std::int64_t> SourceRowsFrom(std::int64_t y) const;

    struct Mapping;  // the inverse map, RotateDC's too

private:
    const gdi::Bitmap& source_;
    bool keyed_;
    std::uint8_t key_r_, key_g_, key_b_;
    std::int32_t D_ = 0, X0_ = 0, Y0_ = 0;
    std::unique_ptr<Mapping> map_;
};

bool RotateDC(gdi::Handle dst, std::int32_t cx, std::int32_t cy, gdi::Handle src_dc,
              gdi::Handle src_bitmap, std::uint32_t key_color, double angle,
              std::uint32_t flags);

}  // namespace tavrine::mEffect
