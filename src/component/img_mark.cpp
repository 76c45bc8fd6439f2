// Image watermarks: one mark written at once, or several laid on one canvas and saved later.
#include <algorithm>
#include <memory>
#include <vector>

#include "component/failures.hpp"
#include "component/methods.hpp"
#include "effects/effects.hpp"

namespace tavrine {

namespace {

// Lays the decoded mark on canvas at (x, y). A mark with an alpha plane leaves out its
// transparent pixels and fades its partly transparent ones. With band, only the picture rows
// of the band are laid, on the band's surface.
void lay_mark(gdi::Handle canvas, const Picture& mark, std::int32_t x, std::int32_t y,
              std::int32_t TransColor, std::uint8_t opacity,
              const steps::RowBand* band = nullptr) {
    const steps::Size size = steps::measure(mark);
    std::int32_t at = y, height = size.height, from = 0;
    if (band) {
        // Every pixel is blended on its own, so the band's share of the mark blends as it
        // would within the whole picture.
        const std::int64_t y0 = std::max<std::int64_t>(y, band->first);
        const std::int64_t y1 = std::min(std::int64_t(y) + size.height, band->first + band->count);
        if (y1 <= y0) return;
        at = std::int32_t(y0 - band->first + band->surface_row);
        height = std::int32_t(y1 - y0);
        from = std::int32_t(y0 - y);
        canvas = band->dc;
    }
    steps::Owned surface = steps::make_surface();
    gdi::SelectObject(surface.get(), mark.Handle());
    const auto bitmap = gdi::bitmap_of(mark.Handle());
    mEffect::Coverage coverage;
    if (bitmap && !bitmap->alpha.empty())
        coverage = {bitmap->alpha.data(), bitmap->width, bitmap->height};
    if (!mEffect::AlphaBlendTransparent(canvas, x, at, size.width, height, surface.get(), 0, from,
                                        opacity, std::uint32_t(TransColor),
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
    lay_mark(s.CanvasDC, mark, lTop, lLeft, TransColor, opacity);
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
    lay_mark(s.CanvasDC, mark, lTop, lLeft, TransColor, steps::opacity_of(nOpacity, "opacity"));
    steps::release(s);
}

bool methods::marks_in_bands(ResizeState& s, const steps::Target& to, std::size_t count,
                             const std::function<MarkAt(std::size_t)>& load, std::size_t& at) {
    steps::require_drawable(s);
    JpegRows rows;
    if (count == 0 || !steps::open_rows(s, rows)) return false;
    const steps::Size size{rows.Width(), rows.Height()};
    struct Layer {
        std::shared_ptr<Picture> mark;
        MarkAt place;
        std::uint8_t opacity;
    };
    std::vector<Layer> layers;
    auto decode = [&](std::size_t k, MarkAt place) {
        at = k;
        steps::decode_mark(s);
        layers.push_back({std::move(s.MarkPicture), place, 0});
    };
    auto check = [&](Layer& l) { l.opacity = steps::opacity_of(l.place.opacity, "opacity"); };
    // In the methods' order: one mark is read, then decoded after the source; the first of
    // several is decoded before it.
    at = 0;
    const MarkAt first = load(0);
    if (count > 1) decode(0, first);
    steps::before_rows(s, rows, [&] {
        if (count == 1) decode(0, first);
        check(layers[0]);
        steps::require_output_within(s, size);
        for (std::size_t k = 1; k < count; ++k) {
            decode(k, load(k));
            check(layers.back());
        }
        return 0;
    });
    at = count;
    steps::encode_rows(s, size, steps::kAll4x4, [&](const steps::RowBand& b) {
        steps::read_rows(rows, b.top, b.step, b.count);
        for (const Layer& l : layers)
            lay_mark(0, *l.mark, l.place.x, l.place.y, l.place.key, l.opacity, &b);
    });
    steps::finish_rows(s, rows);
    layers.clear();
    steps::deliver(s, to);
    steps::release(s);
    return true;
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
