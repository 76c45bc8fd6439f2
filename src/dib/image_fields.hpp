// The fields of a cImage: its surface, its section and the section's header and colour table.
#pragma once

#include <cstdint>

#include "platform/gdi.hpp"
#include "tavrine/image.hpp"

namespace tavrine {

struct cImage::Fields {
    std::uint32_t hDC = 0;
    std::uint32_t DIBHandle = 0;
    std::uint32_t PreviousBitmap = 0;
    std::uintptr_t DIBitsPtr = 0;
    gdi::BitmapInfo BitmapHeader{};
    gdi::RGBQuad PaletteBuffer[256]{};
};

}  // namespace tavrine
