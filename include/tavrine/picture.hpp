// Decoded pictures: a bitmap handle of the drawing layer owned by a picture object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tavrine/variant.hpp"

namespace tavrine {

class Picture {
public:
    Picture(std::uint32_t bitmap, std::string format, int orientation = 1);
    ~Picture();  // releases the bitmap; where it is still selected into a surface it stays there
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    std::uint32_t Handle() const { return bitmap_; }
    // "jpeg", "png", "gif", "bmp", "webp", "heif", "avif" or "tiff"
    const std::string& Format() const { return format_; }
    // The EXIF orientation the file gives its pixels, 1 to 8 (1 when it gives none): how the
    // stored rows must be turned to stand upright. The bitmap itself is as stored.
    int Orientation() const { return orientation_; }

    // The bitmap as decoded; all 0, false or null once the handle no longer names a bitmap.
    std::int32_t Width() const;
    std::int32_t Height() const;
    std::int16_t BitCount() const;  // bits per pixel: 1, 4, 8, 16, 24 or 32
    bool HasAlpha() const;          // a coverage plane beside the pixels (PNG, WebP, GIF)
    // Row y counted from the top in the bitmap's own layout: 24 bits B, G, R; 32 bits
    // 0x00RRGGBB little-endian; 1, 4 and 8 bits colour-table indices, first pixel in the high
    // bits. Null for y outside 0 .. Height() - 1. Valid while the picture lives.
    const std::uint8_t* Row(std::int32_t y) const;
    // Row y as 3 * Width() bytes R, G, B whatever the depth; false for y outside the picture.
    bool ReadRowRGB(std::int32_t y, std::uint8_t* rgb) const;
    // Width() coverage bytes of row y (0 transparent to 255 opaque); null without alpha or for
    // y outside the picture.
    const std::uint8_t* AlphaRow(std::int32_t y) const;

private:
    std::uint32_t bitmap_;
    std::string format_;
    int orientation_;
};

// What reading and decoding a picture from outside may cost; 0 (or less) lifts a limit. The
// defaults are the ones every decode applies; Resize has the same as properties.
struct PictureLimits {
    std::int64_t Pixels = 268402689;                 // width x height (16383^2)
    std::int64_t OutputPixels = 268402689;           // of an output or canvas (the jobs)
    std::int64_t InputBytes = std::int64_t(256) << 20;  // bytes of the file or byte string
    std::int32_t Scans = 100;                        // scans of a progressive JPEG
};

// Decodes JPEG, PNG, GIF (first frame), BMP, WebP, HEIF/AVIF (primary image) or TIFF (first
// page) bytes under the default limits, an embedded ICC profile converting to sRGB; null when
// they are not a picture that can be decoded. Never shows a notice.
std::shared_ptr<Picture> DecodePicture(const std::uint8_t* data, std::size_t size);
// The same under limits; when null, *cause (if given) says why, with a limit's figures.
std::shared_ptr<Picture> DecodePicture(const std::uint8_t* data, std::size_t size,
                                       const PictureLimits& limits, std::string* cause);
// Reads and decodes a file; null when it cannot be read or decoded.
std::shared_ptr<Picture> LoadPicture(const std::string& path);
// The whole file at path into out, up to the size a picture may have; false with errno in
// *error when it cannot be read (EFBIG when it is larger, EISDIR for a directory).
bool ReadPictureFile(const std::string& path, Bytes& out, int* error);
// The same with limits.InputBytes as the size limit; *cause (if given) says why it failed.
bool ReadPictureFile(const std::string& path, Bytes& out, int* error,
                     const PictureLimits& limits, std::string* cause);

// Decodes the bytes as the component does when it loads a picture; null when they are not a
// picture. An empty array shows the notice "You must pass a non-empty byte array to this
// function!"; an unexpected failure shows "number - description". Never raises.
std::shared_ptr<Picture> PictureFromBytes(const Bytes& bytes);

}  // namespace tavrine
