// libFuzzer entry point: DecodePicture over any bytes, then every byte of what it made is read
// so that a bitmap smaller than it claims to be shows under the address sanitizer.
#include <cstddef>
#include <cstdint>

#include "platform/gdi.hpp"
#include "tavrine/picture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto picture = tavrine::DecodePicture(data, size);
    if (!picture) return 0;
    const auto b = tavrine::gdi::bitmap_of(picture->Handle());
    if (!b) __builtin_trap();
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < b->byte_size(); ++i) sum = std::uint8_t(sum + b->bits[i]);
    for (std::uint8_t a : b->alpha) sum = std::uint8_t(sum + a);
    for (const auto& q : b->palette) sum = std::uint8_t(sum + q.red);
    volatile std::uint8_t sink = sum;
    (void)sink;
    return 0;
}
