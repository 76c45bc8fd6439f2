// Turning a decoded picture upright by its EXIF orientation: the eight mirror and quarter-turn
// combinations, for every depth the layer keeps, the alpha plane along.
#include <algorithm>
#include <cstring>

#include "decode.hpp"
#include "decode_internal.hpp"

namespace tavrine {

namespace {

// Where the upright picture's pixel (x, y) comes from, for a stored picture of w x h.
struct Source {
    int orientation;
    std::int64_t w, h;
    void at(std::int64_t x, std::int64_t y, std::int64_t& sx, std::int64_t& sy) const {
        switch (orientation) {
            case 2: sx = w - 1 - x; sy = y; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sx = x; sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            case 8: sx = w - 1 - y; sy = x; break;
            default: sx = x; sy = y; break;
        }
    }
};

// Pixel x of a row of `bits` bits per pixel (1, 4 or 8), first pixel in the high bits.
unsigned get_index(const std::uint8_t* row, std::int64_t x, int bits) {
    const std::int64_t bit = x * bits;
    const int shift = 8 - bits - int(bit % 8);
    return (row[bit / 8] >> shift) & ((1u << bits) - 1);
}

void set_index(std::uint8_t* row, std::int64_t x, int bits, unsigned v) {
    const std::int64_t bit = x * bits;
    const int shift = 8 - bits - int(bit % 8);
    const unsigned mask = ((1u << bits) - 1) << shift;
    row[bit / 8] = std::uint8_t((row[bit / 8] & ~mask) | (v << shift));
}

// A plane of whole bytes: pixel (x, y), top row first, is at base + x * col + y * row.
struct Plane {
    const std::uint8_t* base;
    std::ptrdiff_t col, row;
    const std::uint8_t* at(std::int64_t x, std::int64_t y) const { return base + x * col + y * row; }
};

// Fills the destination plane (width x height, N bytes a pixel) from the source plane read
// along the orientation, in tiles so that a quarter turn reads the source's rows in runs.
template <std::size_t N>
void copy_turned(const Plane& src, const Source& from, std::uint8_t* dst, std::ptrdiff_t dst_col,
                 std::ptrdiff_t dst_row, std::int32_t width, std::int32_t height) {
    constexpr std::int32_t kTile = 64;
    std::int64_t sx, sy;
    from.at(0, 0, sx, sy);
    const std::uint8_t* origin = src.at(sx, sy);
    from.at(1, 0, sx, sy);
    const std::ptrdiff_t dx = src.at(sx, sy) - origin;
    from.at(0, 1, sx, sy);
    const std::ptrdiff_t dy = src.at(sx, sy) - origin;
    for (std::int32_t ty = 0; ty < height; ty += kTile)
        for (std::int32_t tx = 0; tx < width; tx += kTile) {
            const std::int32_t ye = std::min(height, ty + kTile), xe = std::min(width, tx + kTile);
            for (std::int32_t y = ty; y < ye; ++y) {
                const std::uint8_t* in = origin + std::ptrdiff_t(tx) * dx + std::ptrdiff_t(y) * dy;
                std::uint8_t* out = dst + std::ptrdiff_t(tx) * dst_col + std::ptrdiff_t(y) * dst_row;
                for (std::int32_t x = tx; x < xe; ++x, in += dx, out += dst_col) std::memcpy(out, in, N);
            }
        }
}

std::shared_ptr<gdi::Bitmap> oriented(const gdi::Bitmap& src, int orientation) {
    const bool swap = orientation >= 5;
    const std::int32_t width = swap ? src.height : src.width;
    const std::int32_t height = swap ? src.width : src.height;
    auto dst = gdi::make_bitmap(width, height, src.bit_count);
    if (!dst) return nullptr;
    dst->palette = src.palette;
    dst->red_mask = src.red_mask;
    dst->green_mask = src.green_mask;
    dst->blue_mask = src.blue_mask;
    const Source from{orientation, src.width, src.height};
    const int bits = src.bit_count;
    // Rows top first: the bitmaps' memory runs bottom up.
    const Plane in{src.bits + std::ptrdiff_t(src.height - 1) * src.stride, bits / 8,
                   -std::ptrdiff_t(src.stride)};
    std::uint8_t* out = dst->bits + std::ptrdiff_t(height - 1) * dst->stride;
    const std::ptrdiff_t out_row = -std::ptrdiff_t(dst->stride);
    switch (bits) {
        case 8: copy_turned<1>(in, from, out, 1, out_row, width, height); break;
        case 16: copy_turned<2>(in, from, out, 2, out_row, width, height); break;
        case 24: copy_turned<3>(in, from, out, 3, out_row, width, height); break;
        case 32: copy_turned<4>(in, from, out, 4, out_row, width, height); break;
        default:  // 1 and 4 bits: pixel by pixel
            for (std::int32_t y = 0; y < height; ++y)
                for (std::int32_t x = 0; x < width; ++x) {
                    std::int64_t sx, sy;
                    from.at(x, y, sx, sy);
                    set_index(dst->row(y), x, bits, get_index(src.row(std::int32_t(sy)), sx, bits));
                }
    }
    if (!src.alpha.empty()) {
        dst->alpha.resize(src.alpha.size());
        copy_turned<1>(Plane{src.alpha.data(), 1, src.width}, from, dst->alpha.data(), 1, width,
                       width, height);
    }
    return dst;
}

}  // namespace

std::shared_ptr<Picture> turn_upright(const std::shared_ptr<Picture>& picture) {
    if (!picture || picture->Orientation() < 2 || picture->Orientation() > 8) return picture;
    const auto src = gdi::bitmap_of(picture->Handle());
    if (!src) return nullptr;
    return decode::make_picture(oriented(*src, picture->Orientation()), picture->Format(), 1);
}

void turn_upright(ScaledPicture& scaled) {
    if (!scaled.picture) return;
    const int orientation = scaled.picture->Orientation();
    auto upright = turn_upright(scaled.picture);
    if (!upright) {
        scaled = ScaledPicture{};
        scaled.cause = "out of memory for the upright picture";
        return;
    }
    scaled.picture = std::move(upright);
    if (orientation >= 5) std::swap(scaled.full_width, scaled.full_height);
}

}  // namespace tavrine
