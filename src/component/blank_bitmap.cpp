/*
 * Makes an uncompressed 24-bit DIB section of a checked size and, when a drawing surface is
 * wanted, selects it into a new one.
 */
#include "component/blank_bitmap.hpp"

#include <string>

#include "component/failures.hpp"

namespace tavrine::steps {

Owned make_blank_bitmap(Size size) {
    require_positive(size);
    gdi::BitmapInfo bmi{};
    bmi.header.width = size.width;
    // A positive height makes a bottom-up DIB, with the last row first in memory.
    bmi.header.height = size.height;
    bmi.header.planes = 1;
    bmi.header.bit_count = 24;
    bmi.header.compression = gdi::BI_RGB;
    void* bits = nullptr;
    const gdi::Handle bmp = gdi::CreateDIBSection(0, &bmi, gdi::DIB_RGB_COLORS, &bits);
    if (bmp == 0)
        throw failure::make(failure::kOutOfMemory, "a canvas of " + std::to_string(size.width) +
                                                       " x " + std::to_string(size.height) +
                                                       " pixels cannot be made");
    return Owned(bmp, false);
}

Owned make_blank_surface(Size size) {
    // This local owner ends at return, while the bitmap lives on in the surface it is selected
    // into.
    const Owned bitmap = make_blank_bitmap(size);
    Owned surface = make_surface();
    gdi::SelectObject(surface.get(), bitmap.get());
    return surface;
}

}  // namespace tavrine::steps
