// Private to the picture decoders: one decoder per format, the rules every header's size claim
// must pass before a bitmap is made for it, metadata found on the way, and the pixel helpers
// they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decode/decode.hpp"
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
// coded data that hold at most `per_byte` units each: believed when the picture is small or
// the data could really hold that much.
bool data_backs(std::uint64_t pixels, std::uint64_t units, std::size_t size,
                std::uint64_t per_byte);
inline bool data_backs(std::uint64_t pixels, std::size_t size, std::uint64_t per_byte) {
    return data_backs(pixels, pixels, size, per_byte);
}

// One decode (or probe): its input and options, and what the decoder found.
struct Job {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    DecodeOptions options;
    bool header_only = false;  // stop once the header has passed the checks
    int min_width = 0, min_height = 0;  // JPEG: the reduction the caller can do with

    std::shared_ptr<gdi::Bitmap> bitmap;  // the result of a decode
    std::string cause;                    // why the decode failed
    int scale_denom = 1;
    std::int64_t full_width = 0, full_height = 0;
    int bit_depth = 8;        // bits per sample in the file
    int bits_per_pixel = 24;  // of the bitmap the decode makes
    bool alpha = false;
    int orientation = 1;
    std::vector<std::uint8_t> icc;  // embedded profile, as stored

    // Records the first cause; always false, so a decoder can `return job.fail(...)`.
    bool fail(std::string why);
    // The size checks every decoder makes before it allocates: the caller's pixel limit, the
    // bitmap limit, and that `coded` bytes of image data (`what`, for the message) holding at
    // most `per_byte` units each can carry `units` (the pixels unless given). Also records the
    // full size. A bit_count of 0 leaves the bitmap limit to the caller.
    bool admit(std::int64_t width, std::int64_t height, int bit_count, std::uint64_t coded,
               std::uint64_t per_byte, const char* what, std::uint64_t units = 0);
    // admit() for a picture whose decoded bitmap is 24 bits, or 32 while alpha is split off.
    bool admit_rgb(std::int64_t width, std::int64_t height, bool with_alpha,
                   std::uint64_t coded, std::uint64_t per_byte, const char* what,
                   std::uint64_t units = 0) {
        return admit(width, height, with_alpha ? 32 : 24, coded, per_byte, what, units);
    }
};

// A 32-bit bitmap for pixels that come with alpha (B, G, R, A in memory), null when the
// claim is over the limit or the memory cannot be had.
std::shared_ptr<gdi::Bitmap> make_bgra(std::int64_t width, std::int64_t height);
// Turns such a bitmap into the 24-bit one it stands for, in place: colour into 24-bit rows
// (which fit inside the 32-bit ones, so no second pixel buffer is needed) and A into
// Bitmap::alpha, dropped again when every pixel is opaque.
void split_alpha(gdi::Bitmap& b);
// Clears Bitmap::alpha when it says nothing (every pixel 255).
void drop_opaque_alpha(gdi::Bitmap& b);

// A picture object owning the bitmap; null for a null bitmap or a full handle table.
std::shared_ptr<Picture> make_picture(std::shared_ptr<gdi::Bitmap> bitmap, const std::string& format,
                                      int orientation);

// The orientation tag (0x0112) of IFD0 of EXIF data (a TIFF header, with or without the
// "Exif\0\0" that JPEG puts before it); 1 when absent or out of range.
int exif_orientation(const std::uint8_t* data, std::size_t size);

// Each decoder: true with job.bitmap set (or, header_only, with the header's facts), false
// with job.cause. None of them reads past data + size, trusts a size the coded data cannot
// back or lets a library abort the process.
bool decode_bmp(Job& job);
bool decode_png(Job& job);
bool decode_gif(Job& job);
bool decode_webp(Job& job);
// Full size when min_width and min_height are both 0; otherwise at the largest reduction of
// 1/2, 1/4 or 1/8 that leaves at least twice each nonzero minimum (job.scale_denom).
bool decode_jpeg(Job& job);
// Bytes of entropy-coded data in every scan of a JPEG file, for the bound on its pixels;
// without skip, the walk looks at every 0xFF itself (the reference for the skipping one).
std::uint64_t jpeg_scan_bytes(const std::uint8_t* data, std::size_t size, bool skip = true);
bool decode_heif(Job& job);
bool decode_tiff(Job& job);

// Shorthands for tests: a full-size decode under the default options.
std::shared_ptr<gdi::Bitmap> decode_bmp(const std::uint8_t* data, std::size_t size);

}  // namespace tavrine::decode
