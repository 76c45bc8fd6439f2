// WebP through libwebp: lossy, lossless and alpha decoded straight into the bitmap's rows; of an
// animation, the first frame on its canvas. The demuxer refuses files cut short.
#include <webp/decode.h>
#include <webp/demux.h>

#include <string>
#include <vector>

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

const char* status_text(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
        case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
        case VP8_STATUS_SUSPENDED: return "suspended";
        case VP8_STATUS_USER_ABORT: return "aborted";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
        default: return "error";
    }
}

bool failed(Job& job, VP8StatusCode status) {
    if (status == VP8_STATUS_NOT_ENOUGH_DATA)
        return job.fail("truncated (libwebp: not enough data)");
    return job.fail(std::string("libwebp: ") + status_text(status));
}

// The payload of a chunk that the demuxer found, or none.
void chunk_of(WebPDemuxer* demux, const char* fourcc, std::vector<std::uint8_t>* out,
              int* orientation) {
    WebPChunkIterator c;
    if (!WebPDemuxGetChunk(demux, fourcc, 1, &c)) return;
    if (out) out->assign(c.chunk.bytes, c.chunk.bytes + c.chunk.size);
    if (orientation) *orientation = exif_orientation(c.chunk.bytes, c.chunk.size);
    WebPDemuxReleaseChunkIterator(&c);
}

}  // namespace

bool decode_webp(Job& job) {
    const WebPData whole{job.data, job.size};
    Demux d;
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    d.demux = WebPDemuxInternal(&whole, 0, &state, WEBP_DEMUX_ABI_VERSION);
    if (!d.demux || state != WEBP_DEMUX_DONE) {
        if (state == WEBP_DEMUX_PARSING_HEADER || state == WEBP_DEMUX_PARSED_HEADER)
            return job.fail("truncated (libwebp: the file ends before its chunks do)");
        return job.fail("libwebp: not a WebP file it can parse");
    }
    const std::uint32_t width = WebPDemuxGetI(d.demux, WEBP_FF_CANVAS_WIDTH);
    const std::uint32_t height = WebPDemuxGetI(d.demux, WEBP_FF_CANVAS_HEIGHT);
    d.has_frame = WebPDemuxGetFrame(d.demux, 1, &d.frame) != 0;
    if (!d.has_frame) return job.fail("a WebP file without a frame");
    const WebPIterator& f = d.frame;
    if (f.width <= 0 || f.height <= 0 || f.x_offset < 0 || f.y_offset < 0 ||
        std::uint64_t(f.x_offset) + std::uint64_t(f.width) > width ||
        std::uint64_t(f.y_offset) + std::uint64_t(f.height) > height)
        return job.fail("a WebP frame outside its canvas");
    const std::uint32_t flags = WebPDemuxGetI(d.demux, WEBP_FF_FORMAT_FLAGS);
    if (flags & EXIF_FLAG) chunk_of(d.demux, "EXIF", nullptr, &job.orientation);
    if (flags & ICCP_FLAG) chunk_of(d.demux, "ICCP", &job.icc, nullptr);

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return job.fail("libwebp: version mismatch");
    const VP8StatusCode features = WebPGetFeatures(f.fragment.bytes, f.fragment.size, &config.input);
    if (features != VP8_STATUS_OK) return failed(job, features);
    if (config.input.width != f.width || config.input.height != f.height)
        return job.fail("a WebP frame whose size differs from its bitstream's");
    const std::uint64_t canvas = std::uint64_t(width) * height;
    const bool alpha =
        config.input.has_alpha || canvas != std::uint64_t(f.width) * std::uint64_t(f.height);
    job.alpha = alpha;
    // The first frame's ALPH and VP8 / VP8L chunks: metadata and later frames are no pixels of it.
    if (!job.admit_rgb(width, height, alpha, f.fragment.size, kPixelsPerByte,
                       "WebP VP8/VP8L payload of the first frame"))
        return false;
    if (job.header_only) return true;
    auto bitmap = alpha ? make_bgra(width, height)
                        : gdi::make_bitmap(std::int32_t(width), std::int32_t(height), 24);
    if (!bitmap) return job.fail("out of memory for the bitmap");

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
    if (status != VP8_STATUS_OK) return failed(job, status);
    if (alpha) split_alpha(*bitmap);
    job.bitmap = std::move(bitmap);
    return true;
}

}  // namespace tavrine::decode
