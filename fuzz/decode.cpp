// The decoders over any bytes: every byte of a decoded bitmap is read so that one smaller than
// it claims to be shows under the address sanitizer, the header-only probe must agree with a
// decode that succeeds, and JPEG also goes through the reduced decode that thumbnails use.
// Built once for every format by signature and once per format (TAVRINE_FUZZ_FORMAT), whose
// corpus then holds that format's files only.
#include <cstddef>
#include <cstdint>

#include "decode/decode.hpp"
#include "platform/gdi.hpp"
#include "tavrine/picture.hpp"
#include "support.hpp"

using namespace tavrine;

namespace {

void read_all(const Picture& picture) {
    const auto b = gdi::bitmap_of(picture.Handle());
    if (!b) __builtin_trap();
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < b->byte_size(); ++i) sum = std::uint8_t(sum + b->bits[i]);
    for (std::uint8_t a : b->alpha) sum = std::uint8_t(sum + a);
    for (const auto& q : b->palette) sum = std::uint8_t(sum + q.red);
    volatile std::uint8_t sink = sum;
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const PictureFormat format = sniff_picture(data, size);
#ifdef TAVRINE_FUZZ_FORMAT
    if (format != PictureFormat::TAVRINE_FUZZ_FORMAT) return -1;  // kept out of the corpus
#endif
    const DecodeOptions options = fuzz::small_pictures();
    const SourceInfo info = probe_picture(data, size, options);
    const ScaledPicture decoded = decode_picture(data, size, options);
    if (decoded.picture) {
        read_all(*decoded.picture);
        if (!info.ok || info.format != format) __builtin_trap();
        const auto b = gdi::bitmap_of(decoded.picture->Handle());
        if (b->width != info.width || b->height != info.height) __builtin_trap();
    } else if (decoded.cause.empty()) {
        __builtin_trap();  // a refusal always says why
    }
    if (format == PictureFormat::Jpeg) {
        // The minimum sides come from the size so that every reduction is reached.
        const int min = int(size % 5) * 7;
        const ScaledPicture scaled = DecodePictureScaled(data, size, min, min / 2, options);
        if (scaled.picture) read_all(*scaled.picture);
    }
    return 0;
}
