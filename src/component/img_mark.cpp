// Image watermarks: one mark written at once, or several laid on one canvas and saved later.
#include "component/failures.hpp"
#include "component/output_steps.hpp"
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
std::int32_t Resize::AddImgMark(const std::string& TargetFile, std::int32_t lTop,
                                std::int32_t lLeft, std::int32_t TransColor,
                                std::int32_t nOpacity) {
    return guarded<std::int32_t>(s_, 0, [&] {
        steps::require_drawable(s_);
        Picture& source = steps::decode_source(s_);
        const Picture& mark = steps::decode_mark(s_);
        const steps::Size size = steps::measure(source);
        const std::uint8_t opacity = steps::opacity_of(nOpacity, "opacity");
        steps::copy_source_to_canvas(s_, source, size);
        lay_mark(s_, mark, lTop, lLeft, TransColor, opacity);
        steps::encode(s_, s_.CanvasDC, size, steps::kAll4x4);
        steps::deliver_file(s_, TargetFile);
        steps::release(s_);
        return std::int32_t(1);
    });
}

std::int32_t Resize::AddMulImgMark(std::int32_t lTop, std::int32_t lLeft,
                                   std::int32_t TransColor, std::int32_t nOpacity) {
    return guarded<std::int32_t>(s_, 0, [&] {
        steps::require_drawable(s_);
        const Picture& mark = steps::decode_mark(s_);  // first: the mark's failure is reported
        if (s_.MulMarkCount == 0) {
            Picture& source = steps::decode_source(s_);
            const steps::Size size = steps::measure(source);
            // A call that will fail does not start the sequence.
            steps::opacity_of(nOpacity, "opacity");
            steps::copy_source_to_canvas(s_, source, size);
            s_.MulCanvasWidth = size.width;
            s_.MulCanvasHeight = size.height;
            s_.MulMarkCount = 1;
            s_.SourcePicture.reset();
        }
        lay_mark(s_, mark, lTop, lLeft, TransColor, steps::opacity_of(nOpacity, "opacity"));
        steps::release(s_);
        return std::int32_t(1);
    });
}

Variant Resize::SaveMulImgMark(const std::string& TargetFile) {
    return guarded<Variant>(s_, std::int16_t(0), [&] {
        steps::require_drawable(s_);
        if (s_.MulMarkCount == 0)
            throw failure::make(failure::kInvalidArgument,
                                "no watermark has been laid yet; call AddMulImgMark first");
        steps::encode(s_, s_.CanvasDC, {s_.MulCanvasWidth, s_.MulCanvasHeight},
                      steps::kAll4x4);
        steps::deliver_file(s_, TargetFile);
        steps::release(s_);
        return Variant(std::int16_t(1));
    });
}

}  // namespace tavrine
