// CropImage: a rectangle of the source copied pixel for pixel, without scaling.
#include "component/methods.hpp"

namespace tavrine {

void methods::crop(ResizeState& s, const steps::Target& to, std::int32_t lLeft,
                   std::int32_t lTop, std::int32_t lWidth, std::int32_t lHeight) {
    steps::require_drawable(s);
    Picture& picture = steps::decode_source(s);
    steps::measure(picture);  // the rectangle is neither compared with it nor clipped to it
    const steps::Size out{lWidth, lHeight};
    steps::hold_source(s, picture);
    steps::make_canvas(s, out, steps::CanvasField::Canvas);
    // Canvas pixels whose source lies outside the picture keep the resource's chart.
    gdi::BitBlt(s.CanvasDC, 0, 0, lWidth, lHeight, s.SourceDC, lLeft, lTop, gdi::SRCCOPY);
    steps::encode(s, s.CanvasDC, out, steps::kLuma2x2);
    steps::deliver(s, to);
    steps::release(s);
}

std::int32_t Resize::CropImage(const std::string& TargetFile, std::int32_t lLeft,
                               std::int32_t lTop, std::int32_t lWidth, std::int32_t lHeight) {
    return guarded<std::int32_t>(s_, 0, [&] {
        methods::crop(s_, {TargetFile}, lLeft, lTop, lWidth, lHeight);
        return std::int32_t(1);
    });
}

}  // namespace tavrine
