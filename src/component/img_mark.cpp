// Image watermarks: one mark written at once, or several laid on one canvas and saved later.
#include "component/failures.hpp"
#include "component/methods.hpp"
#include "effects/effects.hpp"

namespace tavrine {

namespace {

// Lays the decoded mark on the object's canvas at (x, y). A mark with an alpha plane leaves
// out its transparent pixels and fades its partly transparent ones.
void lay_mark(ResizeState& s, const Picture& mark, std::int32_t x, std::int32_t y,
              std::int32_t TransColor, std::uint8_t opacity) {
    const steps::Size size = steps::measure(mark);
    steps::Owned surface = steps::make_surface();
    gdi::SelectObject(surface.get(), mark.Handle());
    const auto bitmap = gdi::bitmap_of(mark.Handle());
    mEffect::Coverage coverage;
    if (bitmap && !bitmap->alpha.empty())
        coverage = {bitmap->alpha.data(), bitmap->width, bitmap->height};
    if (!mEffect::AlphaBlendTransparent(s.CanvasDC, x, y, size.width, size.height,
                                        surface.get(), 0, 0, opacity, std::uint32_t(TransColor),
                                        coverage.data ? &coverage : nullptr))
        throw failure::make(failure::kOutOfMemory, "the mark could not be laid on the picture");
}

}  // namespace

// lTop is the horizontal position and lLeft the vertical one, whatever their names say.
void methods::img_mark(ResizeState& s, const steps::Target& to, std::int32_t lTop,
                       std::int32_t lLeft, std::int32_t TransColor, std::int32_t nOpacity) {
    steps::require_drawable(s);
    Picture& source = steps::decode_source(s);
    const Picture& mark = steps::decode_mark(s);
    const steps::Size size = steps::measure(source);
    const std::uint8_t opacity = steps::opacity_of(nOpacity, "opacity");
    steps::copy_source_to_canvas(s, source, size);
    lay_mark(s, mark, lTop, lLeft, TransColor, opacity);
    steps::encode(s, s.CanvasDC, size, steps::kAll4x4);
    steps::deliver(s, to);
    steps::release(s);
}

void methods::add_mul_img_mark(ResizeState& s, std::int32_t lTop, std::int32_t lLeft,
                               std::int32_t TransColor, std::int32_t nOpacity) {
    steps::require_drawable(s);
    const Picture& mark = steps::decode_mark(s);  // first: the mark's failure is reported
    if (s.MulMarkCount == 0) {
        Picture& source = steps::decode_source(s);
        const steps::Size size = steps::measure(source);
        // A call that will fail does not start the sequence.
        steps::opacity_of(nOpacity, "opacity");
        steps::copy_source_to_canvas(s, source, size);
        s.MulCanvasWidth = size.width;
        s.MulCanvasHeight = size.height;
        s.MulMarkCount = 1;
        s.SourcePicture.reset();
    }
    lay_mark(s, mark, lTop, lLeft, TransColor, steps::opacity_of(nOpacity, "opacity"));
    steps::release(s);
}

void methods::save_mul_img_mark(ResizeState& s, const steps::Target& to) {
    steps::require_drawable(s);
    if (s.MulMarkCount == 0)
        throw failure::make(failure::kInvalidArgument,
                            "no watermark has been laid yet; call AddMulImgMark first");
    steps::encode(s, s.CanvasDC, {s.MulCanvasWidth, s.MulCanvasHeight}, steps::kAll4x4);
    steps::deliver(s, to);
    steps::release(s);
}

std::int32_t Resize::AddImgMark(const std::string& TargetFile, std::int32_t lTop,
                                std::int32_t lLeft, std::int32_t TransColor,
                                std::int32_t nOpacity) {
    return guarded<std::int32_t>(s_, 0, [&] {
        methods::img_mark(s_, {TargetFile}, lTop, lLeft, TransColor, nOpacity);
        return std::int32_t(1);
    });
}

std::int32_t Resize::AddMulImgMark(std::int32_t lTop, std::int32_t lLeft,
                                   std::int32_t TransColor, std::int32_t nOpacity) {
    return guarded<std::int32_t>(s_, 0, [&] {
        methods::add_mul_img_mark(s_, lTop, lLeft, TransColor, nOpacity);
        return std::int32_t(1);
    });
}

Variant Resize::SaveMulImgMark(const std::string& TargetFile) {
    return guarded<Variant>(s_, std::int16_t(0), [&] {
        methods::save_mul_img_mark(s_, {TargetFile});
        return Variant(std::int16_t(1));
    });
}

}  // namespace tavrine
