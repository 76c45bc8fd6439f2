// AddTxtMark with random text bytes (any UTF-8, valid or not), font properties, positions,
// colours, opacities and shade settings on a small source built from the input (as BMP or as
// JPEG). The call either fails cleanly or writes a picture that decodes, and a one-call job's
// object (which decodes a JPEG in bands) does the same. Sizes stay small.
#include <limits>

#include "support.hpp"
#include "component/resize_state.hpp"

using namespace tavrine;

namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

const char* const kFaces[] = {"", "DejaVu Sans", "宋体", "SimSun", "No Such Face", "Sans",
                              "Serif", "Monospace"};
// Font sizes include the 0 and negative ones that mean "default" and the huge one that overflows.
constexpr std::int32_t kHeights[] = {0, 1, 3, 8, 12, 20, 40, -4, kMax};
constexpr std::int32_t kWidths[] = {0, 0, 2, 6, 15, -3, kMax};
constexpr std::int32_t kRotations[] = {0, 0, 30, 90, 180, 271, 359, -45, 3600, kMax};
constexpr std::int32_t kOpacities[] = {100, 0, 1, 50, 99, 101, -1, kMax};
// Blurs past 16 bits overflow; the count is kept small otherwise, each pass is a composite.
constexpr std::int32_t kBlurs[] = {0, 0, 1, 2, 5, -1, -2, 32767, kMin, kMax};
constexpr std::int32_t kPlaces[] = {0, 2, 10, 30, -5, -40, 1000, kMax, kMin};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in{data, size};
    const std::int32_t width = 1 + in.byte() % 64, height = 1 + in.byte() % 48;
    const std::uint8_t flags = in.byte();
    const char* face = in.pick(kFaces);
    const std::int32_t font_height = in.pick(kHeights), font_width = in.pick(kWidths);
    const std::int32_t rotation = in.pick(kRotations);
    const auto outline_width = std::int16_t(std::int8_t(in.byte()) % 6);
    const std::int32_t outline_color = std::int32_t(in.u32());
    const std::int32_t quality = in.byte() % 110;
    const std::int32_t color = std::int32_t(in.u32()), shade = std::int32_t(in.u32());
    const std::int32_t top = fuzz::near(in, in.pick(kPlaces));
    const std::int32_t left = fuzz::near(in, in.pick(kPlaces));
    const std::int32_t opacity = in.pick(kOpacities), shade_opacity = in.pick(kOpacities);
    const std::int32_t angle = in.i16(), distance = std::int8_t(in.byte()) / 8;
    const std::int32_t blur = in.pick(kBlurs);
    const std::size_t length = in.byte() % 48;
    std::string text;
    for (std::size_t i = 0; i < length && in.n; ++i) text += char(in.byte());
    Bytes source = fuzz::bmp24(in, width, height);
    // A JPEG source is the one a one-call job decodes a band of rows at a time.
    if (flags & 32) source = fuzz::jpeg_of(source);
    auto set = [&](Resize& r) {
        r.TxtMarkFont(face);
        r.TxtMarkHeight(font_height);
        r.TxtMarkWidth(font_width);
        r.MarkRotate(rotation);
        r.TxtMarkItalic(flags & 1 ? kTrue : kFalse);
        r.TxtMarkUnderline(flags & 2 ? kTrue : kFalse);
        r.TxtMarkStrikethrough(flags & 4 ? kTrue : kFalse);
        r.TxtMarkBond(flags & 8 ? kTrue : kFalse);
        r.TxtMarkOutlineVisible(flags & 16 ? kTrue : kFalse);
        r.TxtMarkOutlineWidth(outline_width);
        r.TxtMarkOutlineColor(outline_color);
        r.Quality(quality);
        state_of(r).SourceBytes.assign(source.begin(), source.end());
    };
    auto call = [&](Resize& r, const std::string& file) {
        return r.AddTxtMark(file, text, color, top, left, opacity, shade, shade_opacity, angle,
                            distance, blur);
    };
    Resize r;
    set(r);
    const auto target = fuzz::folder() / "out.jpg";
    const std::int32_t result = call(r, target.string());
    fuzz::check_one_shot(result, target, set, call);
    fuzz::check_file(result, target);
    return 0;
}
