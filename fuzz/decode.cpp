// The decoders over any bytes: every byte of a decoded bitmap is read so that one smaller than
// it claims to be shows under the address sanitizer, the header-only probe must agree with a
// decode that succeeds, and JPEG also goes through the reduced decode that thumbnails use and
// the row decoder of the one-call jobs (BMP through their row reader), which must give the
// whole decode's rows or its failure.
// Built once for every format by signature and once per format (TAVRINE_FUZZ_FORMAT), whose
// corpus then holds that format's files only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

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

bool finish(JpegRows& rows) { return rows.Finish(); }
bool finish(BmpRows&) { return true; }  // nothing is read past the rows

// Rows in bands whose height comes from the input, against the whole decode's outcome.
template <class Rows>
void check_rows(const std::uint8_t* data, std::size_t size, const DecodeOptions& options,
                const ScaledPicture& whole) {
    Rows rows;
    if (!rows.Open(data, size, options)) return;  // the caller decodes whole
    const std::int32_t width = rows.Width(), height = rows.Height();
    if (width < 1 || height < 1) __builtin_trap();
    const std::size_t line = 3 * std::size_t(width);
    const std::int64_t band = 1 + std::int64_t(size % 19);
    std::vector<std::uint8_t> got(line * std::size_t(band)), rgb(line);
    bool ok = true;
    for (std::int32_t y = 0; ok && y < height; y += std::int32_t(band)) {
        const std::int64_t n = std::min<std::int64_t>(band, height - y);
        if (rows.NextRow() != y) __builtin_trap();
        ok = rows.Read(got.data(), std::ptrdiff_t(line), n);
        if (!ok || !whole.picture) continue;
        for (std::int64_t k = 0; k < n; ++k) {
            if (!whole.picture->ReadRowRGB(std::int32_t(y + k), rgb.data())) __builtin_trap();
            const std::uint8_t* row = got.data() + std::size_t(k) * line;
            for (std::size_t x = 0; x < line; x += 3)
                if (row[x] != rgb[x + 2] || row[x + 1] != rgb[x + 1] || row[x + 2] != rgb[x])
                    __builtin_trap();
        }
    }
    ok = ok && finish(rows);
    if (ok != bool(whole.picture)) __builtin_trap();
    if (!ok && rows.Cause() != whole.cause) __builtin_trap();
    if (whole.picture && (whole.picture->Width() != width || whole.picture->Height() != height))
        __builtin_trap();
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
        check_rows<JpegRows>(data, size, options, decoded);
    }
    if (format == PictureFormat::Bmp) check_rows<BmpRows>(data, size, options, decoded);
    return 0;
}
