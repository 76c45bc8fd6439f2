// Size rules and pixel helpers shared by the picture decoders.
#include <algorithm>
#include <limits>

#include "decode_internal.hpp"

namespace tavrine::decode {

bool fits_limit(std::int64_t width, std::int64_t height, int bit_count) {
    constexpr std::int64_t kMaxSide = std::numeric_limits<std::int32_t>::max();
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
    const std::uint64_t stride = (std::uint64_t(width) * std::uint64_t(bit_count) + 31) / 32 * 4;
    return stride <= kMaxPictureBytes / std::uint64_t(height);
}

bool data_backs(std::uint64_t pixels, std::uint64_t units, std::size_t size,
                std::uint64_t per_byte) {
    if (pixels <= kFreePixels) return true;
    return units / per_byte + (units % per_byte != 0) <= std::uint64_t(size);
}

std::shared_ptr<gdi::Bitmap> make_bgra(std::int64_t width, std::int64_t height) {
    if (!fits_limit(width, height, 32)) return nullptr;
    auto b = gdi::make_bitmap(std::int32_t(width), std::int32_t(height), 32);
    if (b) b->alpha.resize(std::size_t(width) * std::size_t(height));
    return b;
}

void split_alpha(gdi::Bitmap& b) {
    const std::size_t w = std::size_t(b.width);
    const std::size_t from = b.stride;                  // 4 * w
    const std::size_t to = (3 * w + 3) / 4 * 4;         // never more than 4 * w
    // Memory rows in rising order: row k's 24-bit bytes end before row k + 1's 32-bit ones
    // begin, and within a row each pixel is read before anything is written over it.
    for (std::size_t k = 0; k < std::size_t(b.height); ++k) {
        const std::uint8_t* src = b.bits + k * from;
        std::uint8_t* dst = b.bits + k * to;
        std::uint8_t* a = b.alpha.data() + (std::size_t(b.height) - 1 - k) * w;
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t blue = src[4 * x], green = src[4 * x + 1], red = src[4 * x + 2];
            a[x] = src[4 * x + 3];
            dst[3 * x] = blue;
            dst[3 * x + 1] = green;
            dst[3 * x + 2] = red;
        }
        std::fill(dst + 3 * w, dst + to, std::uint8_t(0));
    }
    b.bit_count = 24;
    b.stride = std::uint32_t(to);
    b.red_mask = b.green_mask = b.blue_mask = 0;
    drop_opaque_alpha(b);
}

void drop_opaque_alpha(gdi::Bitmap& b) {
    if (std::all_of(b.alpha.begin(), b.alpha.end(), [](std::uint8_t v) { return v == 255; })) {
        b.alpha.clear();
        b.alpha.shrink_to_fit();
    }
}

}  // namespace tavrine::decode
