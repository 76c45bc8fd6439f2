// AddTxtMark with random text bytes (any UTF-8, valid or not), font properties, positions,
// colours, opacities and shade settings on a small source built from the input. The call either
// fails cleanly or writes a picture that decodes. Sizes stay small: a run is one call.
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
    Resize r;
    const std::int32_t width = 1 + in.byte() % 64, height = 1 + in.byte() % 48;
    const std::uint8_t flags = in.byte();
    r.TxtMarkFont(in.pick(kFaces));
    r.TxtMarkHeight(in.pick(kHeights));
    r.TxtMarkWidth(in.pick(kWidths));
    r.MarkRotate(in.pick(kRotations));
    r.TxtMarkItalic(flags & 1 ? kTrue : kFalse);
    r.TxtMarkUnderline(flags & 2 ? kTrue : kFalse);
    r.TxtMarkStrikethrough(flags & 4 ? kTrue : kFalse);
    r.TxtMarkBond(flags & 8 ? kTrue : kFalse);
    r.TxtMarkOutlineVisible(flags & 16 ? kTrue : kFalse);
    r.TxtMarkOutlineWidth(std::int16_t(std::int8_t(in.byte()) % 6));
    r.TxtMarkOutlineColor(std::int32_t(in.u32()));
    r.Quality(in.byte() % 110);
    const std::int32_t color = std::int32_t(in.u32()), shade = std::int32_t(in.u32());
    const std::int32_t top = fuzz::near(in, in.pick(kPlaces));
    const std::int32_t left = fuzz::near(in, in.pick(kPlaces));
    const std::int32_t opacity = in.pick(kOpacities), shade_opacity = in.pick(kOpacities);
    const std::int32_t angle = in.i16(), distance = std::int8_t(in.byte()) / 8;
    const std::int32_t blur = in.pick(kBlurs);
    const std::size_t length = in.byte() % 48;
    std::string text;
    for (std::size_t i = 0; i < length && in.n; ++i) text += char(in.byte());
    state_of(r).SourceBytes = fuzz::bmp24(in, width, height);

    const auto target = fuzz::folder() / "out.jpg";
    fuzz::check_file(r.AddTxtMark(target.string(), text, color, top, left, opacity, shade,
                                  shade_opacity, angle, distance, blur),
                     target);
    return 0;
}
