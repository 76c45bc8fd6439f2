// Size rules and pixel helpers shared by the picture decoders.
#include <algorithm>
#include <cstring>
#include <limits>

#include "decode_internal.hpp"

namespace tavrine::decode {

// The row size is rounded up to whole 32-bit words, so 5 pixels of 24 bits take (120 + 31) / 32 *
// 4 = 16 bytes. Dividing the byte limit by the height, instead of multiplying stride by height,
// keeps the check free of overflow; the first test has already ruled out a zero divisor.
bool fits_limit(std::int64_t width, std::int64_t height, int bit_count) {
    constexpr std::int64_t kMaxSide = std::numeric_limits<std::int32_t>::max();
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
    const std::uint64_t stride = (std::uint64_t(width) * std::uint64_t(bit_count) + 31) / 32 * 4;
    return stride <= kMaxPictureBytes / std::uint64_t(height);
}

// A picture of at most kFreePixels passes whatever its data. Above that, units / per_byte is
// rounded up: 2731 units at 2730 a byte need 2 bytes. Adding the remainder test to the quotient
// avoids the wrap that units + per_byte - 1 could suffer. per_byte must not be 0.
bool data_backs(std::uint64_t pixels, std::uint64_t units, std::size_t size,
                std::uint64_t per_byte) {
    if (pixels <= kFreePixels) return true;
    return units / per_byte + (units % per_byte != 0) <= std::uint64_t(size);
}

// The first cause wins, so a later, more general failure cannot hide it. The constant false lets a
// caller write return job.fail(...).
bool Job::fail(std::string why) {
    if (cause.empty()) cause = std::move(why);
    return false;
}

bool Job::admit(std::int64_t width, std::int64_t height, int bit_count, std::uint64_t coded,
                std::uint64_t per_byte, const char* what, std::uint64_t units) {
    const std::string claim = std::to_string(width) + " x " + std::to_string(height);
    if (width <= 0 || height <= 0) return fail("the header gives a size of " + claim);
    // Stored before the limits are tested, so a picture refused below still leaves its claimed
    // size in the job.
    full_width = width;
    full_height = height;
    // Both sides fit in 32 bits here or fits_limit refuses below, so the product cannot wrap.
    const std::uint64_t pixels =
        width > 0xFFFFFFFF || height > 0xFFFFFFFF ? ~std::uint64_t(0)
                                                  : std::uint64_t(width) * std::uint64_t(height);
    if (pixels > options.limits.max_pixels)
        return fail("the picture is " + claim + " = " + std::to_string(pixels) +
                    " pixels, over the pixel limit of " +
                    std::to_string(options.limits.max_pixels));
    // A bit_count of 0 skips the bitmap size test.
    if (bit_count != 0 && !fits_limit(width, height, bit_count))
        return fail("a " + claim + " bitmap of " + std::to_string(bit_count) +
                    " bits needs more than the " + std::to_string(kMaxPictureBytes >> 20) +
                    " MiB a decoded picture may take");
    // Without a count of its own, the coded data is measured in pixels.
    if (units == 0) units = pixels;
    if (!data_backs(pixels, units, std::size_t(coded), per_byte)) {
        // Turns the byte budget back into pixels for the message: 100 bytes at 2730 a byte, with
        // units equal to pixels, give 273000. Floating point is used because the product of three
        // 64-bit values could wrap.
        const long double backed = (long double)coded * per_byte * pixels / units;
        return fail("claimed size " + claim + " refused: its " + std::to_string(coded) +
                    " bytes of coded image data (" + what + ") can carry at most " +
                    std::to_string(std::uint64_t(backed)) + " pixels");
    }
    return true;
}

// Null when the size is over the limit or the bitmap cannot be made. The alpha plane gets its one
// byte a pixel here because split_alpha writes into it without resizing.
std::shared_ptr<gdi::Bitmap> make_bgra(std::int64_t width, std::int64_t height) {
    if (!fits_limit(width, height, 32)) return nullptr;
    auto b = gdi::make_bitmap(std::int32_t(width), std::int32_t(height), 32);
    if (b) b->alpha.resize(std::size_t(width) * std::size_t(height));
    return b;
}

// Packs 32-bit pixels to 24 bits inside the same buffer and moves the fourth byte to the alpha
// plane. With w = 5 the stride goes from 20 to 16, so memory row 1 moves from byte 20 to byte 16.
// Expects a 32-bit bitmap whose alpha already holds width * height bytes.
void split_alpha(gdi::Bitmap& b) {
    const std::size_t w = std::size_t(b.width);
    const std::size_t from = b.stride;                  // 4 * w
    const std::size_t to = (3 * w + 3) / 4 * 4;         // never more than 4 * w
    // Memory rows in rising order: row k's 24-bit bytes end before row k + 1's 32-bit ones
    // begin, and within a row each pixel is read before anything is written over it.
    for (std::size_t k = 0; k < std::size_t(b.height); ++k) {
        const std::uint8_t* src = b.bits + k * from;
        std::uint8_t* dst = b.bits + k * to;
        // The alpha plane runs from the top row down while the bitmap's memory starts with the
        // bottom row: at height 3, memory row 0 fills alpha row 2.
        std::uint8_t* a = b.alpha.data() + (std::size_t(b.height) - 1 - k) * w;
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t blue = src[4 * x], green = src[4 * x + 1], red = src[4 * x + 2];
            a[x] = src[4 * x + 3];
            dst[3 * x] = blue;
            dst[3 * x + 1] = green;
            dst[3 * x + 2] = red;
        }
        // Clears the padding, which would otherwise keep leftovers of the 32-bit pixels.
        std::fill(dst + 3 * w, dst + to, std::uint8_t(0));
    }
    b.bit_count = 24;
    b.stride = std::uint32_t(to);
    b.red_mask = b.green_mask = b.blue_mask = 0;
    drop_opaque_alpha(b);
}

// Takes a TIFF block with or without the Exif prefix, and answers 1, upright, for whatever it
// cannot read. Offsets in the block count from the byte order mark, hence the prefix is stepped
// over first.
int exif_orientation(const std::uint8_t* data, std::size_t size) {
    if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
        data += 6;
        size -= 6;
    }
    if (size < 8) return 1;
    const bool little = data[0] == 'I' && data[1] == 'I';
    if (!little && !(data[0] == 'M' && data[1] == 'M')) return 1;
    // Neither reader checks bounds; each call relies on a size test made before it.
    auto u16 = [&](std::size_t at) {
        return little ? unsigned(data[at] | data[at + 1] << 8)
                      : unsigned(data[at] << 8 | data[at + 1]);
    };
    auto u32 = [&](std::size_t at) {
        return little ? std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16
                      : std::uint32_t(u16(at)) << 16 | std::uint32_t(u16(at + 2));
    };
    if (u16(2) != 42) return 1;
    const std::uint32_t ifd = u32(4);
    // Keeps the two-byte entry count inside the data; size is at least 8 here, so the subtraction
    // cannot wrap.
    if (ifd > size - 2) return 1;
    const std::size_t count = u16(ifd);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = ifd + 2 + 12 * i;
        // The count is only a claim, so the walk ends at the first entry that does not fit whole.
        if (at + 12 > size) break;
        if (u16(at) != 0x0112) continue;
        // SHORT, one value, held in the entry itself.
        if (u16(at + 2) != 3 || u32(at + 4) != 1) return 1;
        // A SHORT sits in the first two bytes of the four-byte value field in either byte order.
        // Read as 32 bits, a big-endian 6 would come out as 393216.
        const unsigned v = u16(at + 8);
        return v >= 1 && v <= 8 ? int(v) : 1;
    }
    return 1;
}

// A single value below 255 keeps the whole plane. An empty plane also passes the test and simply
// stays empty.
void drop_opaque_alpha(gdi::Bitmap& b) {
    if (std::all_of(b.alpha.begin(), b.alpha.end(), [](std::uint8_t v) { return v == 255; })) {
        b.alpha.clear();
        b.alpha.shrink_to_fit();
    }
}

}  // namespace tavrine::decode
