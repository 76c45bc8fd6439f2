// The image marks: the rest of the input is the mark file, laid on a small source built from
// the input's first bytes, once by AddImgMark or several times by AddMulImgMark and then
// SaveMulImgMark, at positions, key colours and opacities of the input, on a BMP or JPEG source.
// Every call either fails cleanly or, for the file outputs, writes a picture that decodes; the
// one-call job with the same marks (which decodes a JPEG in bands) gives the same.
#include <optional>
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
    const std::int32_t quality = in.byte() % 101;
    r.Quality(quality);
    Bytes bmp = fuzz::bmp24(in, width, height);  // its first pixels vary, then 0
    // A JPEG source is the one a one-call job decodes a band of rows at a time.
    const Bytes source = how & 0x40 ? fuzz::jpeg_of(bmp) : std::move(bmp);
    const Bytes mark = size > kHeader ? Bytes(data + kHeader, data + size) : Bytes();
    if (fuzz::too_large(mark)) return 0;
    state_of(r).SourceBytes.assign(source.begin(), source.end());
    state_of(r).MarkBytes.assign(mark.begin(), mark.end());

    // The one-call job with the same marks has the methods' outcome and bytes, where its
    // options can say the same (a key is a colour or none).
    const auto target = fuzz::folder() / "out.jpg";
    auto same_as_job = [&](std::int32_t result, int marks) {
        MarkOptions o{.quality = quality, .auto_orient = false};
        for (int i = 0; i < marks; ++i) {
            const std::int32_t k = lays[i].key;
            if (k < -1 || k > 0xFFFFFF) return;
            std::optional<std::uint32_t> key;
            if (k >= 0)
                key = std::uint32_t((k & 0xFF) << 16 | (k & 0xFF00) | (k >> 16 & 0xFF));
            o.marks.push_back({.picture = Source(mark), .x = lays[i].top, .y = lays[i].left,
                               .key = key, .opacity = lays[i].opacity});
        }
        Bytes got;
        try {
            got = Mark(source, o);
        } catch (const Error&) {
            if (result != 0) __builtin_trap();
            return;
        }
        if (result != 1 || got != fuzz::file_bytes(target)) __builtin_trap();
    };
    if (how & 0x80) {
        const std::int32_t result = r.AddImgMark(target.string(), lays[0].top, lays[0].left,
                                                 lays[0].key, lays[0].opacity);
        same_as_job(result, 1);
        fuzz::check_file(result, target);
        return 0;
    }
    bool all_laid = true;
    for (int i = 0; i < count; ++i) {
        const std::int32_t ok = r.AddMulImgMark(lays[i].top, lays[i].left, lays[i].key,
                                                lays[i].opacity);
        if (ok != 0 && ok != 1) __builtin_trap();
        all_laid = all_laid && ok == 1;
    }
    const Variant saved = r.SaveMulImgMark(target.string());
    const auto* v = std::get_if<std::int16_t>(&saved);
    if (!v) __builtin_trap();
    // A job stops at its first failing mark, where the methods go on with the next.
    if (all_laid) same_as_job(*v, count);
    fuzz::check_file(*v, target);
    return 0;
}
