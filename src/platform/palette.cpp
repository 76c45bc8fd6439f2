// Colour tables of the bitmap selected into a surface.
#include <algorithm>

#include "pixels.hpp"

namespace tavrine::gdi {

namespace {

// The selected bitmap when it has a table; a surface's own default bitmap is a device
// stand-in and has none.
std::shared_ptr<Bitmap> table_bitmap(Handle dc) {
    auto s = surface_of(dc);
    if (!s || s->bitmap == s->default_bitmap || s->bitmap->bit_count > 8) return nullptr;
    return s->bitmap;
}

}  // namespace

std::uint32_t GetDIBColorTable(Handle dc, std::uint32_t start, std::uint32_t count,
                               RGBQuad* colors) {
    auto b = table_bitmap(dc);
    if (!b || !colors || start >= b->palette.size()) return 0;
    const std::uint32_t n =
        std::min<std::uint32_t>(count, std::uint32_t(b->palette.size()) - start);
    std::copy_n(b->palette.begin() + start, n, colors);
    return n;
}

std::uint32_t SetDIBColorTable(Handle dc, std::uint32_t start, std::uint32_t count,
                               const RGBQuad* colors) {
    auto b = table_bitmap(dc);
    if (!b || !colors || start >= b->palette.size()) return 0;
    const std::uint32_t n =
        std::min<std::uint32_t>(count, std::uint32_t(b->palette.size()) - start);
    std::copy_n(colors, n, b->palette.begin() + start);
    return n;
}

}  // namespace tavrine::gdi
