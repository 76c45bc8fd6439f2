// TIFF through libtiff: the first page, read through libtiff's RGBA interface straight into a
// 32-bit bitmap as stored (the Orientation tag is reported, not applied), then colour and
// un-premultiplied alpha split off. libtiff reads from memory and reports through handlers of
// this open only; its single allocations are capped.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "decode_internal.hpp"
#include "platform/runtime_library.hpp"

namespace tavrine::decode {

namespace {

// Raw sample bytes one byte of strip or tile data can stand for, by compression. Deflate
// stands for at most 1032, LZW's 12-bit codes for under 2730, PackBits for 128; fax and JPEG
// coding of flat areas goes further.
constexpr std::uint64_t kRawPerByteOther = 16384;
// What libtiff may take in one allocation: a strip, a tile or a table. A single strip may
// hold a whole page, so no less than a decoded picture may take.
constexpr tmsize_t kMaxSingleAlloc = tmsize_t(kMaxPictureBytes);

// libtiff's functions that the decoder calls, with the header's own types. The library is
// opened by the first TIFF picture: it brings five compression libraries of its own.
#define TAVRINE_TIFF_FUNCTIONS(X)                                                               \
    X(TIFF, OpenOptionsAlloc) X(TIFF, OpenOptionsFree) X(TIFF, OpenOptionsSetMaxSingleMemAlloc) \
    X(TIFF, OpenOptionsSetErrorHandlerExtR) X(TIFF, OpenOptionsSetWarningHandlerExtR)           \
    X(TIFF, ClientOpenExt) X(TIFF, Close) X(TIFF, GetField) X(TIFF, GetFieldDefaulted)          \
    X(TIFF, IsTiled) X(TIFF, NumberOfTiles) X(TIFF, NumberOfStrips)                             \
    X(TIFF, GetStrileByteCountWithErr) X(TIFF, RGBAImageOK) X(TIFF, RGBAImageBegin)             \
    X(TIFF, RGBAImageGet) X(TIFF, RGBAImageEnd)

struct Tiff {
    static constexpr const char* soname = "libtiff.so.6";
    TAVRINE_FUNCTION_TABLE(TAVRINE_TIFF_FUNCTIONS)
};

struct Source {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
    char message[256];
};

Source* source_of(thandle_t h) { return static_cast<Source*>(h); }

tmsize_t read_proc(thandle_t h, void* out, tmsize_t n) {
    Source* s = source_of(h);
    if (n < 0 || s->pos >= s->size) return 0;
    const std::size_t k = std::min(std::size_t(n), s->size - s->pos);
    std::memcpy(out, s->data + s->pos, k);
    s->pos += k;
    return tmsize_t(k);
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seek_proc(thandle_t h, toff_t offset, int whence) {
    Source* s = source_of(h);
    std::uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->size : 0;
    if (offset > ~std::uint64_t(0) - base) return toff_t(-1);
    const std::uint64_t to = base + offset;
    if (to > s->size) return toff_t(-1);
    s->pos = std::size_t(to);
    return to;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t h) { return source_of(h)->size; }
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    Source* s = static_cast<Source*>(user);
    if (s->message[0] == 0) {  // the first error says most
        char text[200];
        std::vsnprintf(text, sizeof text, fmt, ap);
        std::snprintf(s->message, sizeof s->message, "%s%s%s", module ? module : "",
                      module ? ": " : "", text);
    }
    return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct File {
    const Tiff& api;
    TIFF* tif = nullptr;
    TIFFOpenOptions* options = nullptr;
    explicit File(const Tiff& t) : api(t) {}
    ~File() {
        if (tif) api.Close(tif);
        if (options) api.OpenOptionsFree(options);
    }
};

struct Rgba {
    const Tiff& api;
    TIFFRGBAImage img{};
    bool begun = false;
    explicit Rgba(const Tiff& t) : api(t) {}
    ~Rgba() {
        if (begun) api.RGBAImageEnd(&img);
    }
};

std::uint64_t raw_per_byte(std::uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE: return 1;
        case COMPRESSION_PACKBITS: return 128;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE: return 1032;
        case COMPRESSION_LZW: return 2730;
        default: return kRawPerByteOther;
    }
}

bool failed(Job& job, const Source& s, const char* fallback) {
    const std::string text = s.message[0] ? s.message : fallback;
    const bool cut = text.find("end of file") != std::string::npos ||
                     text.find("Read error") != std::string::npos ||
                     text.find("Cannot read") != std::string::npos;
    return job.fail(std::string(cut ? "truncated (libtiff: " : "libtiff: ") + text +
                    (cut ? ")" : ""));
}

// Colour back from premultiplied alpha, as libtiff's RGBA interface gives it.
void unpremultiply(gdi::Bitmap& b) {
    std::uint8_t* p = b.bits;
    for (std::size_t i = 0, n = std::size_t(b.width) * std::size_t(b.height); i < n; ++i, p += 4) {
        const unsigned a = p[3];
        if (a == 255 || a == 0) continue;
        for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(std::min(255u, (p[c] * 255u + a / 2) / a));
    }
}

}  // namespace

bool decode_tiff(Job& job) {
    const Tiff& api = platform::opened<Tiff>();
    if (!api.cause.empty()) return job.fail("TIFF needs libtiff: " + api.cause);
    Source src{job.data, job.size, 0, {}};
    File f(api);
    f.options = api.OpenOptionsAlloc();
    if (!f.options) return job.fail("out of memory");
    api.OpenOptionsSetMaxSingleMemAlloc(f.options, kMaxSingleAlloc);
    api.OpenOptionsSetErrorHandlerExtR(f.options, on_error, &src);
    api.OpenOptionsSetWarningHandlerExtR(f.options, on_warning, &src);
    // "m": no memory mapping (the data is in memory already).
    f.tif = api.ClientOpenExt("picture", "rm", &src, read_proc, write_proc, seek_proc, close_proc,
                              size_proc, map_proc, unmap_proc, f.options);
    if (!f.tif) return failed(job, src, "not a TIFF file it can open");

    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, samples = 1, compression = COMPRESSION_NONE, orientation = 1;
    api.GetField(f.tif, TIFFTAG_IMAGEWIDTH, &width);
    api.GetField(f.tif, TIFFTAG_IMAGELENGTH, &height);
    api.GetFieldDefaulted(f.tif, TIFFTAG_BITSPERSAMPLE, &bits);
    api.GetFieldDefaulted(f.tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    api.GetFieldDefaulted(f.tif, TIFFTAG_COMPRESSION, &compression);
    api.GetFieldDefaulted(f.tif, TIFFTAG_ORIENTATION, &orientation);
    std::uint16_t extra = 0;
    std::uint16_t* extra_types = nullptr;
    api.GetFieldDefaulted(f.tif, TIFFTAG_EXTRASAMPLES, &extra, &extra_types);
    job.bit_depth = bits;
    job.alpha = extra > 0;
    job.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    std::uint32_t icc_size = 0;
    void* icc = nullptr;
    if (api.GetField(f.tif, TIFFTAG_ICCPROFILE, &icc_size, &icc) && icc && icc_size)
        job.icc.assign(static_cast<std::uint8_t*>(icc), static_cast<std::uint8_t*>(icc) + icc_size);

    // The strips or tiles of this page, each as far as the file holds it.
    std::uint64_t coded = 0;
    const std::uint32_t striles =
        api.IsTiled(f.tif) ? api.NumberOfTiles(f.tif) : api.NumberOfStrips(f.tif);
    for (std::uint32_t i = 0; i < striles; ++i) {
        int err = 0;
        coded += std::min<std::uint64_t>(api.GetStrileByteCountWithErr(f.tif, i, &err), job.size);
        if (err) break;
    }
    const std::uint64_t raw = (std::uint64_t(width) * samples * bits + 7) / 8 * height;
    if (!job.admit_rgb(width, height, true, coded, raw_per_byte(compression), "TIFF strips or tiles",
                       std::max<std::uint64_t>(raw, 1)))
        return false;
    if (job.header_only) return true;

    char emsg[1024] = {};
    Rgba rgba(api);
    if (!api.RGBAImageOK(f.tif, emsg) || !api.RGBAImageBegin(&rgba.img, f.tif, 0, emsg)) {
        if (!src.message[0]) std::snprintf(src.message, sizeof src.message, "%s", emsg);
        return failed(job, src, "a TIFF layout it cannot read");
    }
    rgba.begun = true;
    if (rgba.img.width != width || rgba.img.height != height)
        return job.fail("libtiff: the page size changed");
    // Rows as stored, bottom row first: the bitmap's own order.
    rgba.img.orientation = ORIENTATION_TOPLEFT;
    rgba.img.req_orientation = ORIENTATION_BOTLEFT;
    auto bitmap = make_bgra(width, height);
    if (!bitmap) return job.fail("out of memory for the bitmap");
    if (!api.RGBAImageGet(&rgba.img, reinterpret_cast<std::uint32_t*>(bitmap->bits), width, height))
        return failed(job, src, "the pixels could not be read");
    // libtiff's pixels are R, G, B, A in memory; the bitmap's B, G, R, A.
    std::uint8_t* p = bitmap->bits;
    for (std::size_t i = 0, n = std::size_t(width) * height; i < n; ++i, p += 4) std::swap(p[0], p[2]);
    unpremultiply(*bitmap);
    split_alpha(*bitmap);
    job.bitmap = std::move(bitmap);
    return true;
}

}  // namespace tavrine::decode
