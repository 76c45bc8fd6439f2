// OutputSpic and OutputBinary: the source stretched to one of four size modes.
#include "component/failures.hpp"
#include "component/methods.hpp"
#include "tavrine/services.hpp"

namespace tavrine {

// So that a JPEG is decoded no larger than the stretch needs.
steps::Size methods::least_for(double W, double h, std::int32_t lngType) {
    // Rounds half up, so 99.5 gives 100. Anything below 1, above 2^30 or NaN gives 0, which sets
    // no minimum for that side; the range test also keeps the cast from overflowing.
    auto side = [](double v) { return v >= 1 && v <= double(1 << 30) ? std::int32_t(v + 0.5) : 0; };
    switch (lngType) {
        case kSizeExact: return {side(W), side(h)};
        case kSizeFixedWidth: return {side(W), 0};
        case kSizeFixedHeight: return {0, side(h)};
        default: return {};  // scale factors: the whole picture
    }
}

// Decode to release, shared by both methods; they differ in the size arithmetic, the factors and delivery.
void methods::thumbnail(ResizeState& s, const steps::Target& to, steps::Size least,
                        const std::function<steps::Size(steps::Size)>& size_of,
                        steps::Factors factors, bool* undecodable) {
    steps::require_drawable(s);
    // Set before the decode and cleared after it, so a throw from the decode leaves it true, while
    // a failure in the check above or in any later step leaves it false.
    if (undecodable) *undecodable = true;
    const steps::ReducedSource src = steps::decode_source_reduced(s, least);
    if (undecodable) *undecodable = false;
    steps::hold_source(s, src.picture);
    // The size modes work from the full size, not from that of a picture the decode may have
    // reduced.
    const steps::Size out = size_of(src.full);
    steps::require_positive(out);
    steps::require_output_within(s, out);
    Yield();
    // Both branches must leave the finished picture in s.CanvasDC, which is what gets encoded.
    if (!steps::share_source_as_canvas(s, src.picture, src.held, out)) {
        steps::make_canvas(s, out, steps::CanvasField::Output, true);
        steps::stretch_source(s, src.held, out);
    }
    steps::encode(s, s.CanvasDC, out, factors, true);
    steps::deliver(s, to);
    steps::release(s);
}

// No canvas and no stretch: the output has the size of rows, and each band is read straight into
// the encoder's rows.
void methods::thumbnail_rows(ResizeState& s, const steps::Target& to, BmpRows& rows,
                             steps::Factors factors) {
    steps::require_drawable(s);
    const steps::Size out{rows.Width(), rows.Height()};
    steps::require_output_within(s, out);
    Yield();
    steps::encode_rows(s, out, factors, [&](const steps::RowBand& b) {
        // The throw ends the method before deliver, so a source cut short is not delivered as a
        // success.
        if (!rows.Read(b.top, b.step, b.count))
            throw FixedFailure{kBadSourceMessage, rows.Cause()};
    });
    steps::deliver(s, to);
    steps::release(s);
}

std::int32_t Resize::OutputSpic(const std::string& strOutputPic, float W, float h,
                                std::int32_t lngType) {
    return guarded<std::int32_t>(s_, 0, [&] {
        methods::thumbnail(
            s_, {strOutputPic}, methods::least_for(W, h, lngType),
            [&](steps::Size src) { return steps::spic_size(W, h, lngType, src); },
            steps::kLuma2x2);
        return std::int32_t(1);
    });
}

Variant Resize::OutputBinary(std::int32_t W, std::int32_t h, std::int32_t lngType) {
    bool undecodable = false;
    Bytes bytes;
    Variant result = guarded<Variant>(s_, Variant{std::int16_t(0)}, [&]() -> Variant {
        methods::thumbnail(
            s_, {{}, &bytes, true}, methods::least_for(W, h, lngType),
            [&](steps::Size src) { return steps::binary_size(W, h, lngType, src); },
            steps::kAll4x4, &undecodable);
        return std::move(bytes);
    });
    // Three results: the bytes on success, an empty Variant when the decode failed, and 0 for any
    // other failure. ErrorText is recorded in both failure cases.
    if (undecodable) return Variant{};
    return result;
}

}  // namespace tavrine
