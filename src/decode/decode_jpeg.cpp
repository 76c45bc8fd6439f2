// JPEG through libjpeg: greyscale, YCbCr and RGB go straight into the 24-bit rows, CMYK and
// YCCK through one row of CMYK. libjpeg reports errors with longjmp, so every libjpeg call that
// can fail runs inside one of two guarded functions whose frames hold nothing with a destructor.
#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>  // jpeglib.h uses FILE without including it
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <jpeglib.h>
#include <jerror.h>

#include "decode_colour.hpp"
#include "decode_internal.hpp"
#include "platform/cpu.hpp"
#include "platform/memory.hpp"

namespace tavrine {
namespace decode {

namespace {

// Pixels one byte of scan data can stand for. Huffman coding spends at least one bit per 8 x 8
// block of a scan (256 pixels a byte for a plain grey picture); the margin covers progressive
// files that leave components out and arithmetic coding.
constexpr std::uint64_t kPixelsPerByte = 4096;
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
    int max_scans;
    bool cmyk;            // output through cmyk_row
    bool inverted;        // Adobe CMYK: 255 - ink
    const Transform* profile;  // CMYK through the file's profile, when it has one
    std::uint8_t* cmyk_row;
    std::uint8_t* top;    // row y of the picture is top + y * step
    std::ptrdiff_t step;
    const char* why;      // what stopped the decode, with message
    char message[JMSG_LENGTH_MAX];
    JOCTET* icc;          // jpeg_read_icc_profile's copy, freed by the caller
    unsigned int icc_size;
};

Guard* guard_of(j_common_ptr cinfo) { return static_cast<Guard*>(cinfo->client_data); }

[[noreturn]] void stop(j_common_ptr cinfo, const char* why) {
    Guard* g = guard_of(cinfo);
    g->why = why;
    (*cinfo->err->format_message)(cinfo, g->message);
    std::longjmp(g->jump, 1);
}

[[noreturn]] void on_error(j_common_ptr cinfo) { stop(cinfo, "libjpeg: "); }

void on_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // traces
    // A truncated picture would come out grey below the cut (or coarse, for a progressive
    // one), and a progression that codes coefficients twice is a file made to keep the decoder
    // busy: refuse both. Other warnings (extraneous bytes, unusual markers) leave a picture
    // worth having.
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) stop(cinfo, "truncated (libjpeg: ");
    if (code == JWRN_BOGUS_PROGRESSION) stop(cinfo, "bad progression (libjpeg: ");
}

void on_progress(j_common_ptr cinfo) {
    Guard* g = guard_of(cinfo);
    if (g->cinfo.input_scan_number > g->max_scans) {
        g->why = "";
        std::snprintf(g->message, sizeof g->message,
                      "the JPEG has more than %d scans, over the scan limit of %d",
                      g->max_scans, g->max_scans);
        std::longjmp(g->jump, 1);
    }
}

// The first position from `at` where a 0xFF starts something other than a stuffed 0xFF or a
// restart marker; it stops short of the last 31 bytes, which the walk below takes itself (how
// it ends there depends on the last pair). The bytes skipped are such pairs, whose second byte
// is never 0xFF, and bytes that are not 0xFF: the walk resumes as it would have come, 16 bytes
// a step instead of a call for every stuffed byte.
#if defined(__x86_64__)
__attribute__((target("avx2"))) std::size_t skip_pairs_avx2(const std::uint8_t* data,
                                                            std::size_t at, std::size_t size) {
    const __m256i ff = _mm256_set1_epi8(char(0xFF)), zero = _mm256_setzero_si256();
    const __m256i high = _mm256_set1_epi8(char(0xF8)), restart = _mm256_set1_epi8(char(0xD0));
    for (; at + 48 <= size; at += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 1));
        const __m256i pair = _mm256_or_si256(
            _mm256_cmpeq_epi8(b, zero), _mm256_cmpeq_epi8(_mm256_and_si256(b, high), restart));
        const __m256i marks = _mm256_andnot_si256(pair, _mm256_cmpeq_epi8(a, ff));
        const auto m = unsigned(_mm256_movemask_epi8(marks));
        if (m) return at + std::size_t(std::countr_zero(m));
    }
    return at;
}
#endif

std::size_t skip_pairs(const std::uint8_t* data, std::size_t at, std::size_t size) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2") && !platform::scalar_forced();
    if (avx2) at = skip_pairs_avx2(data, at, size);
#endif
#if defined(__SSE2__)
    const __m128i ff = _mm_set1_epi8(char(0xFF)), zero = _mm_setzero_si128();
    const __m128i high = _mm_set1_epi8(char(0xF8)), restart = _mm_set1_epi8(char(0xD0));
    for (; at + 32 <= size; at += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
        const __m128i pair = _mm_or_si128(_mm_cmpeq_epi8(b, zero),
                                          _mm_cmpeq_epi8(_mm_and_si128(b, high), restart));
        const int m = _mm_movemask_epi8(_mm_andnot_si128(pair, _mm_cmpeq_epi8(a, ff)));
        if (m) return at + std::size_t(std::countr_zero(unsigned(m)));
    }
#endif
    return at;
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
    jpeg_save_markers(&g.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&g.cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&g.cinfo, TRUE);
    if (!jpeg_read_icc_profile(&g.cinfo, &g.icc, &g.icc_size)) g.icc = nullptr;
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
        default:
            g.why = "unsupported JPEG colour space";
            return false;
    }
    g.cinfo.scale_num = 1;
    g.cinfo.scale_denom = unsigned(
        pick_denom(g.cinfo.image_width, g.cinfo.image_height, min_width, min_height));
    jpeg_calc_output_dimensions(&g.cinfo);
    return true;
}

bool start(Guard& g) {
    if (setjmp(g.jump)) return false;
    const JDIMENSION width = g.cinfo.output_width, height = g.cinfo.output_height;
    jpeg_start_decompress(&g.cinfo);
    if (g.cinfo.output_width != width || g.cinfo.output_height != height) {
        g.why = "libjpeg changed the output size";
        return false;
    }
    return true;
}

// Output rows up to `end`, row y at g.top + (y - first) * g.step.
bool read_rows(Guard& g, JDIMENSION first, JDIMENSION end) {
    if (setjmp(g.jump)) return false;
    const JDIMENSION width = g.cinfo.output_width;
    JSAMPROW rows[kRowsPerRead];
    while (g.cinfo.output_scanline < end) {
        const JDIMENSION y = g.cinfo.output_scanline;
        JDIMENSION n = g.cmyk ? 1 : std::min<JDIMENSION>(kRowsPerRead, end - y);
        for (JDIMENSION i = 0; i < n; ++i)
            rows[i] = g.cmyk ? g.cmyk_row : g.top + std::ptrdiff_t(y + i - first) * g.step;
        n = jpeg_read_scanlines(&g.cinfo, rows, n);
        if (n == 0) {
            g.why = "truncated";
            return false;
        }
        std::uint8_t* out = g.top + std::ptrdiff_t(y - first) * g.step;
        if (g.cmyk && g.profile) g.profile->row(g.cmyk_row, out, width);
        else if (g.cmyk) cmyk_to_bgr(g.cmyk_row, out, width, g.inverted);
    }
    return true;
}

bool finish(Guard& g) {
    if (setjmp(g.jump)) return false;
    jpeg_finish_decompress(&g.cinfo);  // up to EOI: a file cut short anywhere is refused
    return true;
}

bool read_pixels(Guard& g) {
    return start(g) && read_rows(g, 0, g.cinfo.output_height) && finish(g);
}

struct Destroy {
    Guard& g;
    ~Destroy() {
        std::free(g.icc);
        jpeg_destroy_decompress(&g.cinfo);
    }
};

int orientation_of(const jpeg_decompress_struct& cinfo) {
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 &&
            std::memcmp(m->data, "Exif\0\0", 6) == 0)
            return exif_orientation(m->data, m->data_length);
    return 1;
}

std::string cause_of(const Guard& g) {
    std::string why = g.why ? g.why : "libjpeg: ";
    why += g.message;
    if (why.find("(libjpeg: ") != std::string::npos) why += ")";
    return why;
}

bool failed(Job& job, const Guard& g) { return job.fail(cause_of(g)); }

}  // namespace

namespace {

// decode_jpeg up to the pixels: the header read and checked, the facts in job. False with
// job.cause.
bool open_jpeg(Job& job, Guard& g) {
    g.cinfo.err = jpeg_std_error(&g.err);
    g.err.error_exit = on_error;
    g.err.emit_message = on_message;
    g.progress.progress_monitor = on_progress;
    g.cinfo.client_data = &g;
    g.max_scans = job.options.limits.max_scans;
    if (!read_header(g, job.data, job.size, job.min_width, job.min_height)) return failed(job, g);

    job.bit_depth = g.cinfo.data_precision;
    job.orientation = orientation_of(g.cinfo);
    if (g.icc) job.icc.assign(g.icc, g.icc + g.icc_size);
    const JDIMENSION width = g.cinfo.output_width, height = g.cinfo.output_height;
    if (!job.admit(g.cinfo.image_width, g.cinfo.image_height, 0,
                   jpeg_scan_bytes(job.data, job.size), kPixelsPerByte, "JPEG scan data"))
        return false;
    if (!fits_limit(width, height, 24))
        return job.fail("a " + std::to_string(width) + " x " + std::to_string(height) +
                        " bitmap needs more than the memory a decoded picture may take");
    job.scale_denom = int(g.cinfo.scale_denom);
    return true;
}

}  // namespace

bool decode_jpeg(Job& job) {
    auto g = std::make_unique<Guard>();
    Destroy destroy{*g};
    if (!open_jpeg(job, *g)) return false;
    if (job.header_only) return true;
    const JDIMENSION width = g->cinfo.output_width, height = g->cinfo.output_height;
    auto bitmap = gdi::make_bitmap(std::int32_t(width), std::int32_t(height), 24);
    if (!bitmap) return job.fail("out of memory for the bitmap");
    if (g->cmyk && !can_convert(job)) return false;
    std::vector<std::uint8_t> cmyk_row(g->cmyk ? std::size_t(width) * 4 : 0);
    Transform cmyk_profile;
    if (g->cmyk && job.options.convert_colours &&
        cmyk_profile.open(job.icc, g->inverted ? Transform::Input::InvertedCmyk
                                               : Transform::Input::Cmyk)) {
        g->profile = &cmyk_profile;
        job.icc.clear();  // applied here
    }
    g->cmyk_row = cmyk_row.data();
    g->top = bitmap->row(0);
    g->step = -std::ptrdiff_t(bitmap->stride);
    if (!read_pixels(*g)) return failed(job, *g);
    job.bitmap = std::move(bitmap);
    return true;
}

// Bytes of entropy-coded data in every scan: what is left of the file once markers, tables,
// comments and application segments are taken out. Walks the marker segments by their lengths
// and each scan to the first marker that is neither a stuffed 0xFF nor a restart.
std::uint64_t jpeg_scan_bytes(const std::uint8_t* data, std::size_t size, bool skip) {
    std::uint64_t total = 0;
    std::size_t at = 2;
    while (at + 1 < size) {
        if (data[at] != 0xFF) return total;  // not where a marker must be
        const std::uint8_t m = data[at + 1];
        at += 2;
        if (m == 0xFF) {  // fill byte
            --at;
            continue;
        }
        if (m == 0xD9) return total;
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;
        if (at + 2 > size) return total;
        at += std::size_t(data[at]) << 8 | data[at + 1];
        if (m != 0xDA) continue;
        const std::size_t start = std::min(at, size);
        at = start;
        while (at + 1 < size) {
            if (skip) at = skip_pairs(data, at, size);
            const void* ff = std::memchr(data + at, 0xFF, size - at - 1);
            if (!ff) {
                at = size;
                break;
            }
            at = std::size_t(static_cast<const std::uint8_t*>(ff) - data);
            const std::uint8_t next = data[at + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                at += 2;
                continue;
            }
            if (next == 0xFF) {  // fill bytes before a marker
                ++at;
                continue;
            }
            break;
        }
        total += std::min(at, size) - start;
    }
    return total;
}

}  // namespace decode

struct JpegRows::State {
    decode::Guard g{};
    decode::Destroy destroy{g};
    decode::Job job;
    decode::Transform profile;
    bool converting = false;
    std::vector<std::uint8_t> grey;
    const std::uint8_t* kept = nullptr;  // the input from here on is still there
};

JpegRows::JpegRows() = default;
JpegRows::~JpegRows() = default;

bool JpegRows::Open(const std::uint8_t* data, std::size_t size, const DecodeOptions& options) {
    if (state_ || size == 0 || !data || size > options.limits.max_input_bytes ||
        sniff_picture(data, size) != PictureFormat::Jpeg)
        return false;
    state_ = std::make_unique<State>();
    State& st = *state_;
    st.job.data = data;
    st.job.size = size;
    st.job.options = options;
    st.kept = data;
    if (!decode::open_jpeg(st.job, st.g) || st.g.cmyk || !decode::can_convert(st.job) ||
        !decode::start(st.g)) {
        state_.reset();
        return false;
    }
    // The whole decode converts after the last row with the same transform, row by row.
    if (options.convert_colours && !st.job.icc.empty() &&
        st.profile.open(st.job.icc, decode::Transform::Input::Bgr)) {
        st.converting = true;
        if (st.profile.grey) st.grey.resize(std::size_t(Width()));
    }
    return true;
}

std::int32_t JpegRows::Width() const { return std::int32_t(state_->g.cinfo.output_width); }
std::int32_t JpegRows::Height() const { return std::int32_t(state_->g.cinfo.output_height); }
int JpegRows::Orientation() const { return state_->job.orientation; }
std::int32_t JpegRows::NextRow() const {
    return std::int32_t(state_->g.cinfo.output_scanline);
}

bool JpegRows::Read(std::uint8_t* top, std::ptrdiff_t step, std::int64_t count) {
    decode::Guard& g = state_->g;
    const JDIMENSION first = g.cinfo.output_scanline;
    if (count <= 0) return true;
    if (std::uint64_t(first) + std::uint64_t(count) > g.cinfo.output_height) {
        cause_ = "rows asked past the end of the picture";
        return false;
    }
    g.top = top;
    g.step = step;
    if (!decode::read_rows(g, first, first + JDIMENSION(count))) {
        cause_ = decode::cause_of(g);
        return false;
    }
    if (state_->converting)
        for (std::int64_t k = 0; k < count; ++k)
            decode::srgb_row(state_->profile, top + k * step, std::size_t(Width()),
                             state_->grey.data());
    // libjpeg reads its input once, front to back: what it has read may go.
    constexpr std::ptrdiff_t kDiscardStep = std::ptrdiff_t(1) << 20;
    const std::uint8_t* read = g.cinfo.src->next_input_byte;
    if (state_->job.options.discard_input && read - state_->kept >= kDiscardStep)
        state_->kept = platform::release_pages(state_->kept, read);
    return true;
}

bool JpegRows::Finish() {
    if (!decode::finish(state_->g)) {
        cause_ = decode::cause_of(state_->g);
        return false;
    }
    return true;
}

}  // namespace tavrine
