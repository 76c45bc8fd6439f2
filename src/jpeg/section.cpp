/*
 * Builds a 24-bit section inside a memory surface of its own and takes both down again. make()
 * refuses an object that already holds a surface and leaves a partial result for the destructor.
 * release() clears the handles, so the destructor then frees nothing.
 */
#include "jpeg/section.hpp"

#include <limits>

namespace tavrine::jpeg {

Section24::~Section24() {
    // Deselect first: by GDI rules a bitmap is not deleted while a surface has it selected.
    if (previous_) gdi::SelectObject(dc_, previous_);
    if (bitmap_) gdi::DeleteObject(bitmap_);
    if (dc_) gdi::DeleteDC(dc_);
}

bool Section24::make(std::int64_t width, std::int64_t height) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    if (dc_ || width <= 0 || height <= 0 || width > kMax || height > kMax) return false;
    dc_ = gdi::CreateCompatibleDC(0);
    if (!dc_) return false;
    // Rows are padded to four bytes: width 5 needs 15 bytes and takes 16.
    stride_ = std::size_t((width * 3 + 3) / 4 * 4);
    height_ = height;
    gdi::BitmapInfo bmi{};
    bmi.header.size = 40;
    bmi.header.width = std::int32_t(width);
    bmi.header.height = std::int32_t(height);
    bmi.header.planes = 1;
    bmi.header.bit_count = 24;
    bmi.header.compression = gdi::BI_RGB;
    const std::uint64_t image = std::uint64_t(stride_) * std::uint64_t(height);
    bmi.header.size_image =
        image > std::numeric_limits<std::uint32_t>::max() ? 0 : std::uint32_t(image);
    void* memory = nullptr;
    bitmap_ = gdi::CreateDIBSection(dc_, &bmi, gdi::DIB_RGB_COLORS, &memory);
    if (!bitmap_ || !memory) return false;
    bits_ = static_cast<std::uint8_t*>(memory);
    previous_ = gdi::SelectObject(dc_, bitmap_);
    return previous_ != 0;
}

gdi::Handle Section24::release() {
    const gdi::Handle dc = dc_;
    dc_ = bitmap_ = previous_ = 0;
    bits_ = nullptr;
    return dc;
}

bool delete_section_surface(gdi::Handle dc) {
    if (!gdi::surface_of(dc)) return false;
    // release() hands over just the surface, so selecting the stock bitmap is what recovers the
    // section's handle.
    const gdi::Handle bitmap = gdi::SelectObject(dc, gdi::GetStockObject(gdi::DEFAULT_BITMAP));
    if (bitmap) gdi::DeleteObject(bitmap);
    return gdi::DeleteDC(dc);
}

}  // namespace tavrine::jpeg
