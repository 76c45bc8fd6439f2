// Placeholder: picture objects and decoding.
#include "tavrine/picture.hpp"

#include "gdi.hpp"

namespace tavrine {

// Takes over the bitmap handle: the destructor deletes it, so the caller must not.
Picture::Picture(std::uint32_t bitmap, std::string format)
    : bitmap_(bitmap), format_(std::move(format)) {}
Picture::~Picture() { gdi::DeleteObject(bitmap_); }

// Null for every input, here and in LoadPicture below.
std::shared_ptr<Picture> DecodePicture(const std::uint8_t*, std::size_t) { return nullptr; }
std::shared_ptr<Picture> LoadPicture(const std::string&) { return nullptr; }

}  // namespace tavrine
