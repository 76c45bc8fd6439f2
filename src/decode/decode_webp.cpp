// WebP through libwebp: lossy, lossless and alpha decoded straight into the bitmap's rows; of an
// animation, the first frame on its canvas. The demuxer refuses files cut short.
#include <webp/decode.h>
#include <webp/demux.h>

#include "decode_internal.hpp"

namespace tavrine::decode {

namespace {

// Pixels one byte of WebP data can stand for. Lossy VP8 spends about 3 bits on the modes of
// each 16 x 16 macroblock, coded with fixed probabilities (under 700 pixels a byte); lossless
// VP8L has no such floor, and libwebp keeps a whole 32-bit copy of its picture, so the margin
// is a bound on what a few bytes may make us allocate. An animation's canvas beyond its first
// frame costs nothing at all and counts in full.
constexpr std::uint64_t kPixelsPerByte = 4096;

struct Demux {
    WebPDemuxer* demux = nullptr;
    WebPIterator frame{};
    bool has_frame = false;
    ~Demux() {
        if (has_frame) WebPDemuxReleaseIterator(&frame);
        WebPDemuxDelete(demux);
    }
};

}  // namespace

std::shared_ptr<gdi::Bitmap> decode_webp(const std::uint8_t* data, std::size_t size) {
    const WebPData whole{data, size};
    Demux d;
    d.demux = WebPDemux(&whole);
    if (!d.demux) return nullptr;
    const std::uint32_t width = WebPDemuxGetI(d.demux, WEBP_FF_CANVAS_WIDTH);
    const std::uint32_t height = WebPDemuxGetI(d.demux, WEBP_FF_CANVAS_HEIGHT);
    d.has_frame = WebPDemuxGetFrame(d.demux, 1, &d.frame) != 0;
    if (!d.has_frame) return nullptr;
    const WebPIterator& f = d.frame;
    if (f.width <= 0 || f.height <= 0 || f.x_offset < 0 || f.y_offset < 0 ||
        std::uint64_t(f.x_offset) + std::uint64_t(f.width) > width ||
        std::uint64_t(f.y_offset) + std::uint64_t(f.height) > height)
        return nullptr;

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return nullptr;
    if (WebPGetFeatures(f.fragment.bytes, f.fragment.size, &config.input) != VP8_STATUS_OK ||
        config.input.width != f.width || config.input.height != f.height)
        return nullptr;
    const std::uint64_t canvas = std::uint64_t(width) * height;
    if (!data_backs(canvas, size, kPixelsPerByte)) return nullptr;
    const bool alpha =
        config.input.has_alpha || canvas != std::uint64_t(f.width) * std::uint64_t(f.height);
    auto bitmap = alpha ? make_bgra(width, height)
                        : (fits_limit(width, height, 24)
                               ? gdi::make_bitmap(std::int32_t(width), std::int32_t(height), 24)
                               : nullptr);
    if (!bitmap) return nullptr;

    // The frame's rectangle of the bottom-up rows: flipped output starts at its last row.
    const int bytes = alpha ? 4 : 3;
    WebPRGBABuffer& out = config.output.u.RGBA;
    out.rgba = bitmap->row(f.y_offset + f.height - 1) + std::size_t(bytes) * std::size_t(f.x_offset);
    out.stride = int(bitmap->stride);
    out.size = std::size_t(bitmap->stride) * std::size_t(f.height - 1) +
               std::size_t(bytes) * std::size_t(f.width);
    config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
    config.output.is_external_memory = 1;
    config.options.flip = 1;
    const VP8StatusCode status = WebPDecode(f.fragment.bytes, f.fragment.size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return nullptr;
    if (alpha) split_alpha(*bitmap);
    return bitmap;
}

}  // namespace tavrine::decode
