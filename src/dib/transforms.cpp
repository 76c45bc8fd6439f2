// cImage transforms: each makes a new image and fills it from this one with a single blit.
#include "dib/image_fields.hpp"

namespace tavrine {

using namespace gdi;

// A new image of this depth with this colour table. A failed Create is not examined: the
// blit then finds no surface and the caller gets the empty image back.
std::unique_ptr<cImage> cImage::derived(std::int32_t width, std::int32_t height) const {
    auto image = std::make_unique<cImage>();
    image->Create(width, height, BitCount());
    if (BitCount() != 24) image->CopyPalletHDC(s_.hDC);
    return image;
}

std::unique_ptr<cImage> cImage::Greyscale() const {
    auto image = std::make_unique<cImage>();
    image->Create(Width(), Height(), 8);
    BitBlt(image->hDC(), 0, 0, Width(), Height(), s_.hDC, 0, 0, SRCCOPY);
    return image;
}

std::unique_ptr<cImage> cImage::Resample(std::int32_t lWidth, std::int32_t lHeight) const {
    auto image = derived(lWidth, lHeight);
    const Handle dc = image->hDC();
    if (lWidth == Width() && lHeight == Height()) {
        BitBlt(dc, 0, 0, Width(), Height(), s_.hDC, 0, 0, SRCCOPY);
    } else {
        if (SetStretchBltMode(dc, HALFTONE) == 0) SetStretchBltMode(dc, COLORONCOLOR);
        StretchBlt(dc, 0, 0, lWidth, lHeight, s_.hDC, 0, 0, Width(), Height(), SRCCOPY);
    }
    return image;
}

std::unique_ptr<cImage> cImage::Mirror(bool Vertical) const {
    const std::int32_t w = Width(), h = Height();
    auto image = derived(w, h);
    // Targets of the source's upper-left, upper-right and lower-left corners.
    const Point flip_rows[3] = {{0, h}, {w, h}, {0, 0}};
    const Point flip_columns[3] = {{w, 0}, {0, 0}, {w, h}};
    PlgBlt(image->hDC(), Vertical ? flip_rows : flip_columns, s_.hDC, 0, 0, w, h);
    return image;
}

std::unique_ptr<cImage> cImage::Rotate(std::int32_t Degrees) const {
    std::int32_t d = Degrees % 360;
    if (d < 0) d += 360;
    const std::int32_t w = Width(), h = Height();
    Point points[3];
    std::int32_t new_width = h, new_height = w;
    switch (d) {
        case 90:  // counter-clockwise on screen
            points[0] = {0, w}, points[1] = {0, 0}, points[2] = {h, w};
            break;
        case 180:
            new_width = w, new_height = h;
            points[0] = {w, h}, points[1] = {0, h}, points[2] = {w, 0};
            break;
        case 270:  // clockwise on screen
            points[0] = {h, 0}, points[1] = {h, w}, points[2] = {0, 0};
            break;
        default: return nullptr;
    }
    auto image = derived(new_width, new_height);
    PlgBlt(image->hDC(), points, s_.hDC, 0, 0, w, h);
    return image;
}

}  // namespace tavrine
