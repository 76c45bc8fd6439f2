// cImage: the section's life cycle, filling it from pictures and surfaces, painting it.
#include "tavrine/image.hpp"

#include <limits>

#include "dib/image_fields.hpp"
#include "tavrine/error.hpp"

namespace tavrine {

using namespace gdi;

namespace {

// Each step of the row-size arithmetic must stay inside 32 bits, as the hosts compute it.
std::int64_t checked(std::int64_t v) {
    // The argument arrives as 64-bit, so a sum or product past 32 bits shows up here as a large
    // value instead of having wrapped already.
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        throw Error(6, "Overflow");
    return v;
}

// Bytes in one row, padded to a multiple of four. Ten pixels at 24 bits give 30 + 3 = 33, and
// masking leaves 32; at 4 bits they give 9 / 2 + 4 = 8.
std::int32_t bytes_per_scan_line(std::int32_t width, int bit_count) {
    const std::int64_t w = width;
    std::int64_t row;
    switch (bit_count) {
        case 1: row = checked(w - 1) / 8 + 4; break;
        case 4: row = checked(w - 1) / 2 + 4; break;
        case 8: row = checked(w + 3); break;
        // Both steps are checked, so the widest row accepted is 715827881 pixels; one more makes
        // the + 3 overflow. Depth 0, the state before any Create, also lands here and gives 0 for
        // width 0.
        default: row = checked(checked(3 * w) + 3); break;
    }
    return std::int32_t(row & ~std::int64_t(3));
}

// The reference context for palette depths and for pictures: a surface compatible with the
// screen, released once the memory surface exists.
Handle surface_from_reference() {
    Handle ref = CreateCompatibleDC(0);
    if (!ref) return 0;
    Handle dc = CreateCompatibleDC(ref);
    DeleteDC(ref);
    return dc;
}

bool palette_depth(int bit_count) { return bit_count == 1 || bit_count == 4 || bit_count == 8; }

}  // namespace

static_assert(SRCCOPY == kSrcCopy);

// s_ is bound to what fields_ points at, so fields_ has to be declared ahead of s_ in the class.
cImage::cImage() : fields_(std::make_unique<Fields>()), s_(*fields_) {}

cImage::~cImage() { ClearDIB(); }

// Size and depth are read from the header, which ClearDIB leaves alone. They outlive the section,
// so a zero hDC, not a zero width, marks an image without a surface.
std::int32_t cImage::Width() const { return s_.BitmapHeader.header.width; }
std::int32_t cImage::Height() const { return s_.BitmapHeader.header.height; }
std::int16_t cImage::BitCount() const { return std::int16_t(s_.BitmapHeader.header.bit_count); }
std::uint32_t cImage::hDC() const { return s_.hDC; }
std::uintptr_t cImage::DIBitsPtr() const { return s_.DIBitsPtr; }

std::int32_t cImage::BytesPerScanLine() const { return bytes_per_scan_line(Width(), BitCount()); }

void cImage::ClearDIB() {
    if (s_.hDC) {
        if (s_.DIBHandle) {
            // GDI does not delete a bitmap that is still selected, so the surface's first bitmap
            // goes back in before the section is deleted.
            SelectObject(s_.hDC, s_.PreviousBitmap);
            DeleteObject(s_.DIBHandle);
        }
        DeleteDC(s_.hDC);
    }
    // Zeroed handles make a second call, or the destructor after it, do nothing.
    s_.hDC = 0;
    s_.DIBHandle = 0;
    s_.PreviousBitmap = 0;
    s_.DIBitsPtr = 0;
}

// The old image is dropped before any check, so a refused depth, a failure or an overflow leaves
// no surface behind.
bool cImage::Create(std::int32_t lWidth, std::int32_t lHeight, std::int16_t iBitCount) {
    ClearDIB();
    if (!palette_depth(iBitCount) && iBitCount != 24) return false;
    // Sized before any surface exists, so an overflow leaves nothing behind.
    const std::int64_t image_size = checked(std::int64_t(bytes_per_scan_line(lWidth, iBitCount)) *
                                            std::int64_t(lHeight));
    const Handle dc = iBitCount == 24 ? CreateCompatibleDC(0) : surface_from_reference();
    if (!dc) return false;

    BitmapInfoHeader& h = s_.BitmapHeader.header;
    h.size = 40;
    h.width = lWidth;
    h.height = lHeight;
    h.planes = 1;
    h.bit_count = std::uint16_t(iBitCount);
    h.compression = BI_RGB;
    h.size_image = std::uint32_t(std::int32_t(image_size));
    if (iBitCount != 24) {
        const int n = (1 << iBitCount) - 1;
        // A grey ramp is the default colour table: at 4 bits, entry 5 becomes 5 * 255 / 15 = 85.
        // Greyscale sets no palette of its own and depends on this ramp at 8 bits.
        for (int i = 0; i <= n; ++i) {
            RGBQuad& c = s_.BitmapHeader.colors[i];
            c.blue = c.green = c.red = std::uint8_t(i * 255 / n);  // exact for n = 1, 15, 255
        }
    }

    void* bits = nullptr;
    // The section takes its colour table from the header, so the ramp must be written by now.
    const Handle section = CreateDIBSection(dc, &s_.BitmapHeader, DIB_RGB_COLORS, &bits);
    if (!section) {
        DeleteDC(dc);
        return false;
    }
    // Fields are stored only once both handles exist; until then dc belongs to this call, which
    // deletes it on failure.
    s_.hDC = dc;
    s_.DIBHandle = section;
    s_.DIBitsPtr = reinterpret_cast<std::uintptr_t>(bits);
    s_.PreviousBitmap = SelectObject(dc, section);
    return true;
}

// Expects the first n entries of PaletteBuffer to be filled and the section to be selected into
// hDC. Returns how many entries were set, which may be fewer than n.
std::uint32_t cImage::set_palette(std::uint32_t n) {
    const std::uint32_t set = SetDIBColorTable(s_.hDC, 0, n, s_.PaletteBuffer);
    // The header describes the section's format for later pixel transfers, so it follows.
    for (std::uint32_t i = 0; i < set && i < 256; ++i) s_.BitmapHeader.colors[i] = s_.PaletteBuffer[i];
    return set;
}

bool cImage::CopyStdPicture(const Picture& TheStdPicture) {
    std::int16_t bit_count = 0;
    // Zero asks the overload to choose the depth from the picture; the choice it writes back is
    // dropped here.
    return CopyStdPicture(TheStdPicture, bit_count);
}

bool cImage::CopyStdPicture(const Picture& TheStdPicture, std::int16_t& iBitCount) {
    const Handle picture = TheStdPicture.Handle();
    BitmapDesc desc{};
    GetObject(picture, &desc);
    const bool chosen = iBitCount == 0;
    // Create takes no 16-bit depth, so such a picture is held at 24. The caller sees the chosen
    // depth even if a later step fails.
    if (chosen) iBitCount = std::int16_t(desc.bits_pixel == 16 ? 24 : desc.bits_pixel);
    if (!Create(desc.width, desc.height, iBitCount)) return false;

    const Handle work = surface_from_reference();
    if (!work) return false;
    const Handle previous = SelectObject(work, picture);
    bool copied;
    if (BitCount() == 24) {
        copied = StretchBlt(s_.hDC, 0, 0, desc.width, desc.height, work, 0, 0, Width(), Height(),
                            SRCCOPY);
    } else {
        // The picture's own table is taken over only along with its own depth; at a depth the
        // caller names, the section keeps the grey ramp.
        if (chosen) {
            const std::uint32_t n = GetDIBColorTable(work, 0, 1u << BitCount(), s_.PaletteBuffer);
            if (n > 0) set_palette(n);
        }
        copied = GetDIBits(work, picture, 0, std::uint32_t(desc.height),
                           reinterpret_cast<void*>(s_.DIBitsPtr), &s_.BitmapHeader,
                           DIB_RGB_COLORS) == desc.height;
    }
    // Deselecting first leaves the caller's picture free of the surface about to go.
    SelectObject(work, previous);
    DeleteDC(work);
    return copied;  // a blank image is not a copy
}

bool cImage::CopyHDC(std::uint32_t lHDC, std::int32_t lWidth, std::int32_t lHeight,
                     std::int16_t iBitCount, std::int32_t lSrcLeft, std::int32_t lSrcTop) {
    std::uint32_t n = 0;
    if (iBitCount == 0) {
        // Create does not touch PaletteBuffer, so the entries read here are still there for
        // set_palette below.
        n = GetDIBColorTable(lHDC, 0, 256, s_.PaletteBuffer);
        // The smallest depth that holds the table: 16 entries fit 4 bits, 17 need 8, and a source
        // without a table is taken as 24-bit.
        iBitCount = n == 0 ? 24 : n <= 2 ? 1 : n <= 16 ? 4 : 8;  // n is at most 256
    }
    if (!Create(lWidth, lHeight, iBitCount)) return false;
    if (n > 0) set_palette(n);
    // A source handle the layer refuses leaves a blank image, which is no copy.
    return BitBlt(s_.hDC, 0, 0, lWidth, lHeight, lHDC, lSrcLeft, lSrcTop, SRCCOPY);
}

bool cImage::CopyPalletHDC(std::uint32_t lHDC) {
    // A 24-bit image asks for 2^24 entries; the transfer buffer holds 256.
    const std::uint32_t wanted = palette_depth(BitCount()) ? 1u << BitCount() : 256u;
    const std::uint32_t n = GetDIBColorTable(lHDC, 0, wanted, s_.PaletteBuffer);
    // True only if the source had a table and each entry read from it was also set.
    return n > 0 && set_palette(n) == n;
}

void cImage::PaintHDC(std::uint32_t lHDC, std::int32_t lDestLeft, std::int32_t lDestTop,
                      std::uint32_t eRop) {
    // Paints the whole image at its own size; the result of the blit is dropped, so the caller is
    // not told of a failure.
    BitBlt(lHDC, lDestLeft, lDestTop, Width(), Height(), s_.hDC, 0, 0, eRop);
}

}  // namespace tavrine
