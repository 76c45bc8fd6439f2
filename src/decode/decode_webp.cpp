// WebP through libwebp: lossy, lossless and alpha decoded straight into the bitmap's rows; of an
// animation, the first frame on its canvas. The demuxer refuses files cut short.
#include <webp/decode.h>
#include <webp/demux.h>

#include <string>
#include <vector>

#include "decode_internal.hpp"
#include "platform/runtime_library.hpp"

namespace tavrine::decode {

namespace {

// Pixels one byte of WebP data can stand for. Lossy VP8 spends about 3 bits on the modes of
// each 16 x 16 macroblock, coded with fixed probabilities (under 700 pixels a byte); lossless
// VP8L has no such floor, and libwebp keeps a whole 32-bit copy of its picture, so the margin
// is a bound on what a few bytes may make us allocate. An animation's canvas beyond its first
// frame costs nothing at all and counts in full.
constexpr std::uint64_t kPixelsPerByte = 4096;

// libwebp's and its demuxer's functions that the decoder calls, with the header's own types
// (the header's inline WebPGetFeatures and WebPInitDecoderConfig call the Internal ones). They
// are opened by the first WebP picture.
#define TAVRINE_WEBP_DECODER_FUNCTIONS(X)                                           \
    X(WebP, GetFeaturesInternal) X(WebP, InitDecoderConfigInternal) X(WebP, Decode) \
    X(WebP, FreeDecBuffer)
#define TAVRINE_WEBP_DEMUX_FUNCTIONS(X)                                                     \
    X(WebPDemux, Internal) X(WebPDemux, GetI) X(WebPDemux, GetFrame) X(WebPDemux, GetChunk) \
    X(WebPDemux, ReleaseIterator) X(WebPDemux, ReleaseChunkIterator) X(WebPDemux, Delete)

struct WebpDecoder {
    TAVRINE_FUNCTION_TABLE(TAVRINE_WEBP_DECODER_FUNCTIONS)
};
struct WebpDemux {
    TAVRINE_FUNCTION_TABLE(TAVRINE_WEBP_DEMUX_FUNCTIONS)
};
struct Webp {
    WebpDecoder decoder;
    WebpDemux demux;
    std::string cause;
};

// Loaded once, on whichever thread decodes the first such picture.
const Webp& webp() {
    static const Webp api = [] {
        Webp w;
        w.decoder = platform::open_functions<WebpDecoder>("libwebp.so.7");
        w.demux = platform::open_functions<WebpDemux>("libwebpdemux.so.2");
        w.cause = !w.decoder.cause.empty() ? w.decoder.cause : w.demux.cause;
        return w;
    }();
    return api;
}

struct Demux {
    const Webp& api;
    WebPDemuxer* demux = nullptr;
    WebPIterator frame{};
    bool has_frame = false;
    explicit Demux(const Webp& w) : api(w) {}
    ~Demux() {
        if (has_frame) api.demux.ReleaseIterator(&frame);
        api.demux.Delete(demux);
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
void chunk_of(const Webp& api, WebPDemuxer* demux, const char* fourcc,
              std::vector<std::uint8_t>* out, int* orientation) {
    WebPChunkIterator c;
    if (!api.demux.GetChunk(demux, fourcc, 1, &c)) return;
    if (out) out->assign(c.chunk.bytes, c.chunk.bytes + c.chunk.size);
    if (orientation) *orientation = exif_orientation(c.chunk.bytes, c.chunk.size);
    api.demux.ReleaseChunkIterator(&c);
}

}  // namespace

bool decode_webp(Job& job) {
    const Webp& api = webp();
    if (!api.cause.empty()) return job.fail("WebP needs libwebp and libwebpdemux: " + api.cause);
    const WebPData whole{job.data, job.size};
    Demux d(api);
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    d.demux = api.demux.Internal(&whole, 0, &state, WEBP_DEMUX_ABI_VERSION);
    if (!d.demux || state != WEBP_DEMUX_DONE) {
        if (state == WEBP_DEMUX_PARSING_HEADER || state == WEBP_DEMUX_PARSED_HEADER)
            return job.fail("truncated (libwebp: the file ends before its chunks do)");
        return job.fail("libwebp: not a WebP file it can parse");
    }
    const std::uint32_t width = api.demux.GetI(d.demux, WEBP_FF_CANVAS_WIDTH);
    const std::uint32_t height = api.demux.GetI(d.demux, WEBP_FF_CANVAS_HEIGHT);
    d.has_frame = api.demux.GetFrame(d.demux, 1, &d.frame) != 0;
    if (!d.has_frame) return job.fail("a WebP file without a frame");
    const WebPIterator& f = d.frame;
    if (f.width <= 0 || f.height <= 0 || f.x_offset < 0 || f.y_offset < 0 ||
        std::uint64_t(f.x_offset) + std::uint64_t(f.width) > width ||
        std::uint64_t(f.y_offset) + std::uint64_t(f.height) > height)
        return job.fail("a WebP frame outside its canvas");
    const std::uint32_t flags = api.demux.GetI(d.demux, WEBP_FF_FORMAT_FLAGS);
    if (flags & EXIF_FLAG) chunk_of(api, d.demux, "EXIF", nullptr, &job.orientation);
    if (flags & ICCP_FLAG) chunk_of(api, d.demux, "ICCP", &job.icc, nullptr);

    WebPDecoderConfig config;
    if (!api.decoder.InitDecoderConfigInternal(&config, WEBP_DECODER_ABI_VERSION))
        return job.fail("libwebp: version mismatch");
    const VP8StatusCode features = api.decoder.GetFeaturesInternal(
        f.fragment.bytes, f.fragment.size, &config.input, WEBP_DECODER_ABI_VERSION);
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
    const VP8StatusCode status = api.decoder.Decode(f.fragment.bytes, f.fragment.size, &config);
    api.decoder.FreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return failed(job, status);
    if (alpha) split_alpha(*bitmap);
    job.bitmap = std::move(bitmap);
    return true;
}

}  // namespace tavrine::decode
