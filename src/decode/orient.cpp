// Turning a decoded picture upright by its EXIF orientation: the eight mirror and quarter-turn
// combinations, for every depth the layer keeps, the alpha plane along.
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
    if (!src.alpha.empty()) dst->alpha.resize(src.alpha.size());
    const Source from{orientation, src.width, src.height};
    const int bits = src.bit_count;
    const std::size_t bytes = std::size_t(bits / 8);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* out = dst->row(y);
        std::uint8_t* alpha = dst->alpha.empty() ? nullptr : &dst->alpha[std::size_t(y) * std::size_t(width)];
        for (std::int32_t x = 0; x < width; ++x) {
            std::int64_t sx, sy;
            from.at(x, y, sx, sy);
            const std::uint8_t* in = src.row(std::int32_t(sy));
            if (bits >= 8)
                std::memcpy(out + std::size_t(x) * bytes, in + std::size_t(sx) * bytes, bytes);
            else
                set_index(out, x, bits, get_index(in, sx, bits));
            if (alpha) alpha[x] = src.alpha[std::size_t(sy) * std::size_t(src.width) + std::size_t(sx)];
        }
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
