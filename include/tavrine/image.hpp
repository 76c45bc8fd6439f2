// cImage: one device-independent bitmap section on its own memory surface, for hosts, and the
// transforms (greyscale, resample, mirror, quarter turns) that derive new images from it.
#pragma once

#include <cstdint>
#include <memory>

#include "tavrine/picture.hpp"

namespace tavrine {

// The raster operation that copies source pixels unchanged, PaintHDC's default.
inline constexpr std::uint32_t kSrcCopy = 0x00CC0020;

class cImage {
public:
    cImage();
    ~cImage();  // releases the section and the surface
    cImage(const cImage&) = delete;
    cImage& operator=(const cImage&) = delete;

    // Makes an empty lWidth x lHeight section of 1, 4, 8 (grey ramp) or 24 bits.
    bool Create(std::int32_t lWidth, std::int32_t lHeight, std::int16_t iBitCount);
    // iBitCount 0 takes the picture's own depth (16 becomes 24) and is written back.
    bool CopyStdPicture(const Picture& TheStdPicture, std::int16_t& iBitCount);
    bool CopyStdPicture(const Picture& TheStdPicture);
    // iBitCount 0 chooses the depth from lHDC's colour table (24 when it has none).
    bool CopyHDC(std::uint32_t lHDC, std::int32_t lWidth, std::int32_t lHeight,
                 std::int16_t iBitCount = 0, std::int32_t lSrcLeft = 0,
                 std::int32_t lSrcTop = 0);
    bool CopyPalletHDC(std::uint32_t lHDC);
    void PaintHDC(std::uint32_t lHDC, std::int32_t lDestLeft = 0, std::int32_t lDestTop = 0,
                  std::uint32_t eRop = kSrcCopy);

    std::int32_t Width() const;
    std::int32_t Height() const;
    std::int16_t BitCount() const;
    std::uint32_t hDC() const;
    std::uintptr_t DIBitsPtr() const;
    // Throws Error 6 when the row size leaves the 32-bit range.
    std::int32_t BytesPerScanLine() const;

    // Each returns a new image and leaves this one unchanged; Rotate gives null for angles
    // that are not a quarter, half or three-quarter turn.
    std::unique_ptr<cImage> Greyscale() const;
    std::unique_ptr<cImage> Resample(std::int32_t lWidth, std::int32_t lHeight) const;
    std::unique_ptr<cImage> Mirror(bool Vertical) const;
    std::unique_ptr<cImage> Rotate(std::int32_t Degrees) const;

private:
    struct Fields;  // src/dib/image_fields.hpp

    void ClearDIB();
    // Sets the first n entries of PaletteBuffer as the section's colour table; entries set.
    std::uint32_t set_palette(std::uint32_t n);
    std::unique_ptr<cImage> derived(std::int32_t width, std::int32_t height) const;

    std::unique_ptr<Fields> fields_;
    Fields& s_;
};

}  // namespace tavrine
