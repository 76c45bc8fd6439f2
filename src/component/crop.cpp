// CropImage: a rectangle of the source copied pixel for pixel, without scaling.
#include "component/output_steps.hpp"

namespace tavrine {

std::int32_t Resize::CropImage(const std::string& TargetFile, std::int32_t lLeft,
                               std::int32_t lTop, std::int32_t lWidth, std::int32_t lHeight) {
    return guarded<std::int32_t>(s_, 0, [&] {
        steps::require_drawable(s_);
        Picture& picture = steps::decode_source(s_);
        steps::measure(picture);  // the rectangle is neither compared with it nor clipped to it
        const steps::Size out{lWidth, lHeight};
        steps::hold_source(s_, picture);
        steps::make_canvas(s_, out, steps::CanvasField::Canvas);
        // Canvas pixels whose source lies outside the picture keep the resource's chart.
        gdi::BitBlt(s_.CanvasDC, 0, 0, lWidth, lHeight, s_.SourceDC, lLeft, lTop, gdi::SRCCOPY);
        steps::encode(s_, s_.CanvasDC, out, steps::kLuma2x2);
        steps::deliver_file(s_, TargetFile);
        steps::release(s_);
        return std::int32_t(1);
    });
}

}  // namespace tavrine
