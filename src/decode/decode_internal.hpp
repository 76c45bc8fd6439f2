// Private to the picture decoders: one decoder per format, the rule every header's size claim
// must pass before a bitmap is made for it, and the pixel helpers they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/gdi.hpp"

namespace tavrine::decode {

// The largest pixel buffer a decoded picture may need (24 bits, or 32 while alpha is split
// off). The component makes canvases and copies of that size, so the layer's own limit is
// too generous here.
constexpr std::uint64_t kMaxPictureBytes = std::uint64_t(1) << 30;
// Pictures of at most this many pixels are believed whatever their data: they are small.
constexpr std::uint64_t kFreePixels = std::uint64_t(1) << 22;

// A bitmap of width x height at bit_count bits stays within kMaxPictureBytes.
bool fits_limit(std::int64_t width, std::int64_t height, int bit_count);
// A header's claim of `pixels` pixels that needs `units` of coded content, for `size` bytes of
// data that hold at most `per_byte` units each: believed when the picture is small or the
// data could really hold that much.
bool data_backs(std::uint64_t pixels, std::uint64_t units, std::size_t size,
                std::uint64_t per_byte);
inline bool data_backs(std::uint64_t pixels, std::size_t size, std::uint64_t per_byte) {
    return data_backs(pixels, pixels, size, per_byte);
}

// A 32-bit bitmap for pixels that come with alpha (B, G, R, A in memory), null when the
// claim is over the limit or the memory cannot be had.
std::shared_ptr<gdi::Bitmap> make_bgra(std::int64_t width, std::int64_t height);
// Turns such a bitmap into the 24-bit one it stands for, in place: colour into 24-bit rows
// (which fit inside the 32-bit ones, so no second pixel buffer is needed) and A into
// Bitmap::alpha, dropped again when every pixel is opaque.
void split_alpha(gdi::Bitmap& b);
// Clears Bitmap::alpha when it says nothing (every pixel 255).
void drop_opaque_alpha(gdi::Bitmap& b);

// Each decoder: the bitmap, or null for bytes it cannot decode. None of them reads past
// data + size, trusts a size the data cannot back or lets a library abort the process.
std::shared_ptr<gdi::Bitmap> decode_bmp(const std::uint8_t* data, std::size_t size);
std::shared_ptr<gdi::Bitmap> decode_png(const std::uint8_t* data, std::size_t size);
std::shared_ptr<gdi::Bitmap> decode_gif(const std::uint8_t* data, std::size_t size);
std::shared_ptr<gdi::Bitmap> decode_webp(const std::uint8_t* data, std::size_t size);
// Full size when min_width and min_height are both 0; otherwise at the largest reduction of
// 1/2, 1/4 or 1/8 that leaves at least twice each nonzero minimum. *scale_denom gets the
// reduction used (1 for full size); *full_width and *full_height, when given, the full size.
std::shared_ptr<gdi::Bitmap> decode_jpeg(const std::uint8_t* data, std::size_t size,
                                         int min_width, int min_height, int* scale_denom,
                                         std::int32_t* full_width = nullptr,
                                         std::int32_t* full_height = nullptr);

}  // namespace tavrine::decode
