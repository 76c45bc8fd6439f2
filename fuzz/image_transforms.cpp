// cImage: a picture (the input after its first bytes, any format) copied in at a chosen depth,
// or an empty image of a chosen size and depth, then a chain of transforms, copies and paints
// chosen by the input. Every image made is read whole, so a section smaller than its header
// says shows under the address sanitizer; sizes of the results are checked.
#include <memory>

#include "decode/decode.hpp"
#include "support.hpp"
#include "tavrine/error.hpp"
#include "tavrine/image.hpp"

using namespace tavrine;

namespace {

constexpr std::int16_t kDepths[] = {0, 1, 4, 8, 24, 16, 32, 2, -1};
constexpr std::int32_t kDegrees[] = {90, 180, 270, -90, 450, 0, 45, -0x7FFFFFFF - 1};
constexpr std::int32_t kSides[] = {1, 2, 3, 7, 16, 33, 0, -4};
constexpr std::uint64_t kMaxPixels = 1 << 16;  // six transforms a run: keep each one quick

void read_all(const cImage& image) {
    if (!image.DIBitsPtr()) return;
    const auto* bits = reinterpret_cast<const volatile std::uint8_t*>(image.DIBitsPtr());
    const std::int64_t n = std::int64_t(image.BytesPerScanLine()) *
                           (image.Height() < 0 ? -std::int64_t(image.Height()) : image.Height());
    std::uint8_t sum = 0;
    for (std::int64_t i = 0; i < n; ++i) sum = std::uint8_t(sum + bits[i]);
    volatile std::uint8_t sink = sum;
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in{data, size};
    const std::uint8_t start = in.byte();
    std::uint8_t ops[6];
    for (std::uint8_t& op : ops) op = in.byte();
    try {
        auto image = std::make_unique<cImage>();
        if (start & 1) {
            const std::int32_t w = in.pick(kSides), h = in.pick(kSides);
            if (!image->Create(w, h, in.pick(kDepths))) return 0;
        } else {
            std::int16_t depth = in.pick(kDepths);
            const Bytes file = in.rest();
            const auto picture =
                decode_picture(file.data(), file.size(), fuzz::small_pictures(kMaxPixels)).picture;
            if (!picture || !image->CopyStdPicture(*picture, depth)) return 0;
        }
        read_all(*image);
        for (std::uint8_t op : ops) {
            const std::int32_t w = image->Width(), h = image->Height();
            std::unique_ptr<cImage> next;
            switch (op % 6) {
                case 0:
                    next = image->Greyscale();
                    if (next->Width() != w || next->BitCount() != 8) __builtin_trap();
                    break;
                case 1: {
                    const std::int32_t nw = kSides[(op >> 3) & 7], nh = kSides[op >> 5];
                    next = image->Resample(nw, nh);
                    break;
                }
                case 2:
                    next = image->Mirror(op & 8);
                    if (next->Width() != w || next->Height() != h) __builtin_trap();
                    break;
                case 3: {
                    const std::int32_t d = kDegrees[(op >> 3) & 7];
                    next = image->Rotate(d);
                    if (!next) continue;
                    const bool quarter = (d % 180 + 180) % 180 == 90;
                    if (next->Width() != (quarter ? h : w)) __builtin_trap();
                    break;
                }
                case 4:
                    next = std::make_unique<cImage>();
                    next->CopyHDC(image->hDC(), kSides[(op >> 3) & 7], kSides[op >> 5],
                                  kDepths[op >> 5], std::int8_t(op) / 16, std::int8_t(op) / 32);
                    break;
                default: {
                    next = std::make_unique<cImage>();
                    if (!next->Create(w / 2 + 1, h / 2 + 1, 24)) return 0;
                    image->PaintHDC(next->hDC(), std::int8_t(op) / 8, std::int8_t(op) / 16);
                    break;
                }
            }
            read_all(*next);
            if (next->DIBitsPtr()) image = std::move(next);
        }
    } catch (const Error&) {
        // Sizes whose rows overflow the 32-bit range are refused this way.
    }
    return 0;
}
