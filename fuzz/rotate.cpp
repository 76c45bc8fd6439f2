// RotateImg at any angle, background and auto-size setting on a small source of the input's
// size and pixels; the background is often one of the source's own colours, which the turn
// lets show through. The call either fails cleanly or writes a picture that decodes, and a
// one-call job's object (which draws the canvas in bands) does the same.
#include "support.hpp"
#include "component/resize_state.hpp"

using namespace tavrine;

namespace {

constexpr std::int32_t kAngles[] = {0, 90, 180, 270, 360, 45, 1, -1, -90, 33, 3600, 0x7FFFFFFF,
                                    -0x7FFFFFFF - 1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in{data, size};
    const std::int32_t width = 1 + in.byte() % 48, height = 1 + in.byte() % 48;
    const std::uint8_t how = in.byte();
    const std::int32_t angle = how & 1 ? in.i16() : in.pick(kAngles);
    // A colour of the picture's first pixel (BMP order is blue, green, red) or any other.
    auto ahead = [&](std::size_t i) { return i < in.n ? std::int32_t(in.p[i]) : 0; };
    const std::int32_t background =
        how & 2 ? ahead(0) << 16 | ahead(1) << 8 | ahead(2) : std::int32_t(in.u32());
    const std::int16_t auto_size = how & 4 ? kTrue : (how & 8 ? kFalse : std::int16_t(how >> 4));
    const std::int32_t quality = in.byte() % 101;
    const Bytes source = fuzz::bmp24(in, width, height);
    auto set = [&](Resize& r) {
        r.Quality(quality);
        state_of(r).SourceBytes.assign(source.begin(), source.end());
    };
    auto call = [&](Resize& r, const std::string& file) {
        return r.RotateImg(file, angle, background, auto_size);
    };
    Resize r;
    set(r);
    const auto target = fuzz::folder() / "out.jpg";
    const std::int32_t result = call(r, target.string());
    fuzz::check_one_shot(result, target, set, call);
    fuzz::check_file(result, target);
    return 0;
}
