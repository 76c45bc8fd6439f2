// Decoded pictures: a bitmap handle of the drawing layer owned by a picture object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tavrine {

class Picture {
public:
    Picture(std::uint32_t bitmap, std::string format);
    ~Picture();  // releases the bitmap; where it is still selected into a surface it stays there
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    std::uint32_t Handle() const { return bitmap_; }
    const std::string& Format() const { return format_; }  // "jpeg", "png", "gif", "bmp", "webp"

private:
    std::uint32_t bitmap_;
    std::string format_;
};

// Decodes JPEG, PNG, GIF (first frame), BMP or WebP bytes; null when they are not a picture
// that can be decoded. Never shows a notice.
std::shared_ptr<Picture> DecodePicture(const std::uint8_t* data, std::size_t size);
// Reads and decodes a file; null when it cannot be read or decoded.
std::shared_ptr<Picture> LoadPicture(const std::string& path);

}  // namespace tavrine
