// JPEG through libjpeg: greyscale, YCbCr and RGB go straight into the 24-bit rows, CMYK and
// YCCK through one row of CMYK. libjpeg reports errors with longjmp, so every libjpeg call that
// can fail runs inside one of two guarded functions whose frames hold nothing with a destructor.
#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h uses FILE without including it
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "decode_internal.hpp"

namespace tavrine::decode {

namespace {

// Pixels one byte of JPEG data can stand for. Huffman coding spends at least one bit per 8 x 8
// block of a scan (256 pixels a byte for a plain grey picture); the margin covers progressive
// files that leave components out and arithmetic coding.
constexpr std::uint64_t kPixelsPerByte = 4096;
// More scans than any encoder writes: a file made to keep the decoder busy.
constexpr int kMaxScans = 500;
// libjpeg's own memory (chiefly a progressive file's coefficients, 2 bytes a sample): a byte
// for each pixel the data could stand for, within fixed bounds.
constexpr std::uint64_t kWorkPerByte = kPixelsPerByte;
constexpr std::uint64_t kMinWork = std::uint64_t(64) << 20;
constexpr std::uint64_t kMaxWork = std::uint64_t(1) << 30;
constexpr int kRowsPerRead = 16;

// Everything the guarded calls share: plain data only.
struct Guard {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    bool cmyk;            // output through cmyk_row
    bool inverted;        // Adobe CMYK: 255 - ink
    std::uint8_t* cmyk_row;
    std::uint8_t* top;    // row y of the picture is top + y * step
    std::ptrdiff_t step;
};

Guard* guard_of(j_common_ptr cinfo) { return static_cast<Guard*>(cinfo->client_data); }

[[noreturn]] void on_error(j_common_ptr cinfo) { std::longjmp(guard_of(cinfo)->jump, 1); }

void on_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // traces
    // A truncated picture would come out grey below the cut (or coarse, for a progressive
    // one): refuse it. Other warnings (extraneous bytes, unusual markers) leave a picture
    // worth having.
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) std::longjmp(guard_of(cinfo)->jump, 1);
}

void on_progress(j_common_ptr cinfo) {
    Guard* g = guard_of(cinfo);
    if (g->cinfo.input_scan_number > kMaxScans) std::longjmp(g->jump, 1);
}

int pick_denom(unsigned width, unsigned height, int min_width, int min_height) {
    if (min_width <= 0 && min_height <= 0) return 1;
    for (unsigned d : {8u, 4u, 2u}) {
        const bool w_ok = min_width <= 0 || (width + d - 1) / d >= 2 * unsigned(min_width);
        const bool h_ok = min_height <= 0 || (height + d - 1) / d >= 2 * unsigned(min_height);
        if (w_ok && h_ok) return int(d);
    }
    return 1;
}

// a * b / 255 rounded, for a and b in 0..255.
std::uint8_t mul255(unsigned a, unsigned b) {
    const unsigned t = a * b + 128;
    return std::uint8_t((t + (t >> 8)) >> 8);
}

void cmyk_to_bgr(const std::uint8_t* in, std::uint8_t* out, unsigned width, bool inverted) {
    const unsigned flip = inverted ? 0 : 255;
    for (unsigned x = 0; x < width; ++x, in += 4, out += 3) {
        const unsigned k = in[3] ^ flip;
        out[0] = mul255(in[2] ^ flip, k);
        out[1] = mul255(in[1] ^ flip, k);
        out[2] = mul255(in[0] ^ flip, k);
    }
}

// Header, output colour space and scale. False on any libjpeg error or a colour space with no
// RGB meaning.
bool read_header(Guard& g, const std::uint8_t* data, std::size_t size, int min_width,
                 int min_height) {
    if (setjmp(g.jump)) return false;
    jpeg_create_decompress(&g.cinfo);
    g.cinfo.progress = &g.progress;
    const std::uint64_t work = std::clamp(std::uint64_t(size) * kWorkPerByte, kMinWork, kMaxWork);
    g.cinfo.mem->max_memory_to_use = long(work);
    jpeg_mem_src(&g.cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&g.cinfo, TRUE);
    switch (g.cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
        case JCS_YCbCr:
        case JCS_RGB: g.cinfo.out_color_space = JCS_EXT_BGR; break;
        case JCS_CMYK:
        case JCS_YCCK:
            g.cinfo.out_color_space = JCS_CMYK;
            g.cmyk = true;
            // Photoshop-style writers store CMYK inverted and say so with the Adobe marker.
            g.inverted = g.cinfo.saw_Adobe_marker;
            break;
        default: return false;
    }
    g.cinfo.scale_num = 1;
    g.cinfo.scale_denom = unsigned(
        pick_denom(g.cinfo.image_width, g.cinfo.image_height, min_width, min_height));
    jpeg_calc_output_dimensions(&g.cinfo);
    return true;
}

bool read_pixels(Guard& g) {
    if (setjmp(g.jump)) return false;
    const JDIMENSION width = g.cinfo.output_width, height = g.cinfo.output_height;
    jpeg_start_decompress(&g.cinfo);
    if (g.cinfo.output_width != width || g.cinfo.output_height != height) return false;
    JSAMPROW rows[kRowsPerRead];
    while (g.cinfo.output_scanline < height) {
        const JDIMENSION y = g.cinfo.output_scanline;
        JDIMENSION n = g.cmyk ? 1 : std::min<JDIMENSION>(kRowsPerRead, height - y);
        for (JDIMENSION i = 0; i < n; ++i)
            rows[i] = g.cmyk ? g.cmyk_row : g.top + std::ptrdiff_t(y + i) * g.step;
        n = jpeg_read_scanlines(&g.cinfo, rows, n);
        if (n == 0) return false;
        if (g.cmyk) cmyk_to_bgr(g.cmyk_row, g.top + std::ptrdiff_t(y) * g.step, width, g.inverted);
    }
    jpeg_finish_decompress(&g.cinfo);  // up to EOI: a file cut short anywhere is refused
    return true;
}

struct Destroy {
    Guard& g;
    ~Destroy() { jpeg_destroy_decompress(&g.cinfo); }
};

}  // namespace

std::shared_ptr<gdi::Bitmap> decode_jpeg(const std::uint8_t* data, std::size_t size,
                                         int min_width, int min_height, int* scale_denom,
                                         std::int32_t* full_width, std::int32_t* full_height) {
    *scale_denom = 1;
    auto g = std::make_unique<Guard>();
    g->cinfo.err = jpeg_std_error(&g->err);
    g->err.error_exit = on_error;
    g->err.emit_message = on_message;
    g->progress.progress_monitor = on_progress;
    g->cinfo.client_data = g.get();
    Destroy destroy{*g};
    if (!read_header(*g, data, size, min_width, min_height)) return nullptr;

    const std::uint64_t pixels = std::uint64_t(g->cinfo.image_width) * g->cinfo.image_height;
    const JDIMENSION width = g->cinfo.output_width, height = g->cinfo.output_height;
    if (!fits_limit(width, height, 24) || !data_backs(pixels, size, kPixelsPerByte))
        return nullptr;
    auto bitmap = gdi::make_bitmap(std::int32_t(width), std::int32_t(height), 24);
    if (!bitmap) return nullptr;
    std::vector<std::uint8_t> cmyk_row(g->cmyk ? std::size_t(width) * 4 : 0);
    g->cmyk_row = cmyk_row.data();
    g->top = bitmap->row(0);
    g->step = -std::ptrdiff_t(bitmap->stride);
    if (!read_pixels(*g)) return nullptr;
    *scale_denom = int(g->cinfo.scale_denom);
    if (full_width) *full_width = std::int32_t(g->cinfo.image_width);
    if (full_height) *full_height = std::int32_t(g->cinfo.image_height);
    return bitmap;
}

}  // namespace tavrine::decode
