// OutputSpic and OutputBinary: the source stretched to one of four size modes.
#include "component/output_steps.hpp"
#include "tavrine/services.hpp"

namespace tavrine {
namespace {

// The output sides a mode fixes before the source is measured (0 for a side it leaves to the
// source's proportions), so that a JPEG is decoded no larger than the stretch needs.
steps::Size least_for(double W, double h, std::int32_t lngType) {
    auto side = [](double v) { return v >= 1 && v <= double(1 << 30) ? std::int32_t(v + 0.5) : 0; };
    switch (lngType) {
        case kSizeExact: return {side(W), side(h)};
        case kSizeFixedWidth: return {side(W), 0};
        case kSizeFixedHeight: return {0, side(h)};
        default: return {};  // scale factors: the whole picture
    }
}

// Decode to encode, shared by both methods; they differ in the size arithmetic, the factors
// and delivery. *undecodable tells the one failure that OutputBinary reports with an empty Variant.
template <class SizeOf>
void draw_thumbnail(ResizeState& s, steps::Size least, SizeOf size_of, steps::Factors factors,
                    bool* undecodable) {
    steps::require_drawable(s);
    *undecodable = true;
    const steps::ReducedSource src = steps::decode_source_reduced(s, least);
    *undecodable = false;
    steps::hold_source(s, src.picture);
    const steps::Size out = size_of(src.full);
    steps::require_positive(out);
    Yield();
    steps::make_canvas(s, out, steps::CanvasField::Output, true);
    steps::stretch_source(s, src.held, out);
    steps::encode(s, s.CanvasDC, out, factors, true);
}

}  // namespace

std::int32_t Resize::OutputSpic(const std::string& strOutputPic, float W, float h,
                                std::int32_t lngType) {
    bool undecodable = false;
    return guarded<std::int32_t>(s_, 0, [&] {
        draw_thumbnail(
            s_, least_for(W, h, lngType),
            [&](steps::Size src) { return steps::spic_size(W, h, lngType, src); },
            steps::kLuma2x2, &undecodable);
        steps::deliver_file(s_, strOutputPic);
        steps::release(s_);
        return std::int32_t(1);
    });
}

Variant Resize::OutputBinary(std::int32_t W, std::int32_t h, std::int32_t lngType) {
    bool undecodable = false;
    Variant result = guarded<Variant>(s_, Variant{std::int16_t(0)}, [&]() -> Variant {
        draw_thumbnail(
            s_, least_for(W, h, lngType),
            [&](steps::Size src) { return steps::binary_size(W, h, lngType, src); },
            steps::kAll4x4, &undecodable);
        Bytes bytes = steps::deliver_bytes(s_);
        steps::release(s_);
        return bytes;
    });
    if (undecodable) return Variant{};
    return result;
}

}  // namespace tavrine
