// Picture decoding beyond DecodePicture, for the component and the command: which format a
// byte string holds, reading a picture file, and JPEG decoding reduced in the DCT for thumbnails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tavrine/picture.hpp"

namespace tavrine {

enum class PictureFormat { None, Jpeg, Png, Gif, Bmp, Webp };

// By signature only; None when the bytes start like none of the formats.
PictureFormat sniff_picture(const std::uint8_t* data, std::size_t size);
// "jpeg", "png", "gif", "bmp", "webp" (Picture::Format's names); "" for None.
const char* picture_format_name(PictureFormat f);

// The whole file at path into out; false with errno in *error when it cannot be read.
bool read_picture_file(const std::string& path, std::vector<std::uint8_t>& out, int* error);

struct ScaledPicture {
    std::shared_ptr<Picture> picture;  // null when the bytes cannot be decoded
    int scale_denom = 1;               // the picture is 1 / scale_denom of the full size
    std::int32_t full_width = 0;       // the full size, as the file declares it
    std::int32_t full_height = 0;
};

// Decodes like DecodePicture, but a JPEG at the largest reduction of 1/2, 1/4 or 1/8 that
// still leaves at least 2 * min_width x 2 * min_height (a minimum of 0 does not constrain).
// Other formats always decode at full size.
ScaledPicture DecodePictureScaled(const std::uint8_t* data, std::size_t size, int min_width,
                                  int min_height);

}  // namespace tavrine
