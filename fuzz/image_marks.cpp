// The image marks: the rest of the input is the mark file, laid on a small source built from
// the input's first bytes, once by AddImgMark or several times by AddMulImgMark and then
// SaveMulImgMark, at positions, key colours and opacities of the input. Every call either
// fails cleanly or, for the file outputs, writes a picture that decodes.
#include <variant>

#include "support.hpp"
#include "component/resize_state.hpp"

using namespace tavrine;

namespace {

constexpr std::int32_t kOpacities[] = {100, 0, 1, 50, 255, 101, -1};
constexpr std::int32_t kPlaces[] = {0, 0, 4, 20, -3, -30, 200, 0x7FFFFFFF, -0x7FFFFFFF - 1};
constexpr std::int32_t kKeys[] = {0, 0xFFFFFF, 0x00FF00, 0x7FFFFFFF, -1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A header of fixed length, so that the mark file behind it stays in place as the
    // parameters mutate.
    constexpr std::size_t kHeader = 48;
    fuzz::Input in{data, size < kHeader ? size : kHeader};
    const std::int32_t width = 1 + in.byte() % 64, height = 1 + in.byte() % 64;
    const std::uint8_t how = in.byte();
    struct Lay {
        std::int32_t top, left, key, opacity;
    } lays[4];
    const int count = 1 + how % 4;
    for (Lay& lay : lays) {
        lay.top = fuzz::near(in, in.pick(kPlaces));
        lay.left = fuzz::near(in, in.pick(kPlaces));
        lay.key = std::int32_t(in.pick(kKeys) ^ std::uint32_t(in.byte() & 0x0F));
        lay.opacity = in.pick(kOpacities);
    }
    Resize r;
    r.Quality(in.byte() % 101);
    state_of(r).SourceBytes = fuzz::bmp24(in, width, height);  // its first pixels vary, then 0
    if (size > kHeader) state_of(r).MarkBytes.assign(data + kHeader, data + size);
    if (fuzz::too_large(state_of(r).MarkBytes)) return 0;

    const auto target = fuzz::folder() / "out.jpg";
    if (how & 0x80) {
        fuzz::check_file(r.AddImgMark(target.string(), lays[0].top, lays[0].left, lays[0].key,
                                      lays[0].opacity),
                         target);
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        const std::int32_t ok = r.AddMulImgMark(lays[i].top, lays[i].left, lays[i].key,
                                                lays[i].opacity);
        if (ok != 0 && ok != 1) __builtin_trap();
    }
    const Variant saved = r.SaveMulImgMark(target.string());
    const auto* v = std::get_if<std::int16_t>(&saved);
    if (!v) __builtin_trap();
    fuzz::check_file(*v, target);
    return 0;
}
