// The thumbnail path that uploads reach: the first byte picks the size mode and sides, the rest
// is the source file's content. OutputBinary, OutputSpic and CropImage each either fail cleanly
// or deliver a picture that decodes; a failed file output leaves no file.
#include <variant>

#include "support.hpp"
#include "component/resize_state.hpp"

using namespace tavrine;

namespace {

// Sides for the Long and Single modes: small, with the 0 and negative ones that must be refused.
constexpr std::int32_t kSides[8] = {1, 2, 7, 16, 33, 64, 0, -5};
constexpr float kFactors[8] = {1.0f, 0.5f, 0.25f, 0.1f, 0.01f, 0.0f, -1.0f, 0.75f};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t pick = data[0];
    const std::int32_t mode = pick & 3;
    const int wi = (pick >> 2) & 7, hi = (pick >> 5) & 7;

    Resize r;
    state_of(r).SourceBytes.assign(data + 1, data + size);
    if (fuzz::too_large(state_of(r).SourceBytes)) return 0;

    Variant vw, vh;
    if (r.GetSourceInfo(vw, vh) != 1) return 0;
    const std::int32_t sw = std::get<std::int32_t>(vw), sh = std::get<std::int32_t>(vh);
    if (sw < 1 || sh < 1) __builtin_trap();

    // Factors of mode 3 stay at 0 or 1 so the canvas is never larger than the source.
    const std::int32_t bw = mode == 3 ? (wi & 1) : kSides[wi];
    const std::int32_t bh = mode == 3 ? (hi & 1) : kSides[hi];
    const Variant out = r.OutputBinary(bw, bh, mode);
    // The bytes, 0 for a failure, or nothing for a source whose header reads but whose pixels
    // do not decode (GetSourceInfo reads the header only).
    if (const auto* bytes = std::get_if<Bytes>(&out)) {
        if (!fuzz::output_reads(bytes->data(), bytes->size())) __builtin_trap();
    } else if (!std::holds_alternative<std::int16_t>(out) &&
               !std::holds_alternative<std::monostate>(out)) {
        __builtin_trap();
    }

    const auto target = fuzz::folder() / "out.jpg";
    const float fw = mode == 3 ? kFactors[wi] : float(kSides[wi]) + 0.5f;
    const float fh = mode == 3 ? kFactors[hi] : float(kSides[hi]) - 0.25f;
    fuzz::check_file(r.OutputSpic(target.string(), fw, fh, mode), target);

    // Rectangles inside, across and beyond the picture's edges.
    const std::int32_t left = std::int32_t(std::int64_t(wi) * sw / 4) - 4;
    const std::int32_t top = std::int32_t(std::int64_t(hi) * sh / 4) - 4;
    fuzz::check_file(r.CropImage(target.string(), left, top, 1 + mode * 7, 1 + (pick >> 6) * 5),
                     target);
    return 0;
}
