// OutputSpic and OutputBinary: the source stretched to one of four size modes.
#include "component/output_steps.hpp"
#include "tavrine/services.hpp"

namespace tavrine {
namespace {

// O1 to O8 of both methods; they differ in the size arithmetic, the factors and delivery.
// *undecodable tells the one failure that OutputBinary reports with an empty Variant.
template <class SizeOf>
void draw_thumbnail(ResizeState& s, SizeOf size_of, steps::Factors factors, bool* undecodable) {
    steps::require_drawable(s);
    *undecodable = true;
    Picture& picture = steps::decode_source(s);
    *undecodable = false;
    const steps::Size src = steps::measure(picture);
    steps::hold_source(s, picture);
    const steps::Size out = size_of(src);
    steps::require_positive(out);
    Yield();
    steps::make_canvas(s, out, steps::CanvasField::Output);
    steps::stretch_source(s, src, out);
    steps::encode(s, s.CanvasDC, out, factors, true);
}

}  // namespace

std::int32_t Resize::OutputSpic(const std::string& strOutputPic, float W, float h,
                                std::int32_t lngType) {
    bool undecodable = false;
    return guarded<std::int32_t>(0, [&] {
        draw_thumbnail(
            s_, [&](steps::Size src) { return steps::spic_size(W, h, lngType, src); },
            steps::kLuma2x2, &undecodable);
        steps::deliver_file(s_, strOutputPic);
        steps::release(s_);
        return std::int32_t(1);
    });
}

Variant Resize::OutputBinary(std::int32_t W, std::int32_t h, std::int32_t lngType) {
    bool undecodable = false;
    Variant result = guarded<Variant>(Variant{std::int16_t(0)}, [&]() -> Variant {
        draw_thumbnail(
            s_, [&](steps::Size src) { return steps::binary_size(W, h, lngType, src); },
            steps::kAll4x4, &undecodable);
        Bytes bytes = steps::deliver_bytes(s_);
        steps::release(s_);
        return bytes;
    });
    if (undecodable) return Variant{};
    return result;
}

}  // namespace tavrine
