// PNG through libpng: every colour type and depth to 8-bit B,G,R, with alpha (its own channel
// or tRNS) split off into Bitmap::alpha. libpng reports errors with longjmp, so its calls that
// can fail run inside guarded functions whose frames hold nothing with a destructor.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <png.h>

#include "decode_internal.hpp"
#include "platform/runtime_library.hpp"

namespace tavrine::decode {

namespace {

// libpng's functions that the decoder calls, with the header's own types (png_jmpbuf is
// set_longjmp_fn). The library is opened by the first PNG picture.
#define TAVRINE_PNG_FUNCTIONS(X)                                                         \
    X(png_, create_read_struct) X(png_, create_info_struct) X(png_, destroy_read_struct) \
    X(png_, set_longjmp_fn) X(png_, longjmp) X(png_, error) X(png_, get_error_ptr)       \
    X(png_, set_read_fn) X(png_, get_io_ptr) X(png_, set_keep_unknown_chunks)            \
    X(png_, set_chunk_malloc_max) X(png_, set_benign_errors) X(png_, read_info)          \
    X(png_, get_image_width) X(png_, get_image_height) X(png_, get_bit_depth)            \
    X(png_, get_color_type) X(png_, get_valid) X(png_, get_iCCP) X(png_, set_expand)     \
    X(png_, set_scale_16) X(png_, set_gray_to_rgb) X(png_, set_bgr)                      \
    X(png_, set_interlace_handling) X(png_, read_update_info) X(png_, get_rowbytes)      \
    X(png_, read_row) X(png_, read_end)

struct Png {
    static constexpr const char* soname = "libpng16.so.16";
    TAVRINE_FUNCTION_TABLE(TAVRINE_PNG_FUNCTIONS)
};
const Png& libpng() { return platform::opened<Png>(); }

// Deflate stands for at most 1032 bytes a byte (a 258-byte match coded in two bits).
constexpr std::uint64_t kRawBytesPerByte = 1032;

// Ancillary chunks that no pixel depends on but that libpng would inflate or keep (eXIf is
// read from the chunk walk instead).
constexpr png_byte kSkipped[] = "iTXt\0tEXt\0zTXt\0sPLT\0eXIf";
constexpr int kSkippedCount = 5;
// An embedded profile larger than this is not a colour profile.
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t(16) << 20;

struct Source {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
    bool cut;
};

void read_data(png_structp png, png_bytep out, std::size_t n) {
    auto* s = static_cast<Source*>(libpng().get_io_ptr(png));
    if (n > s->size - s->pos) {
        s->cut = true;
        libpng().error(png, "the data ends inside the picture");
    }
    std::memcpy(out, s->data + s->pos, n);
    s->pos += n;
}

struct Message {
    char text[200];
};

[[noreturn]] void on_error(png_structp png, png_const_charp text) {
    auto* m = static_cast<Message*>(libpng().get_error_ptr(png));
    std::snprintf(m->text, sizeof m->text, "%s", text ? text : "");
    libpng().longjmp(png, 1);
    std::abort();  // not reached; the pointer does not carry the function's noreturn
}
void on_warning(png_structp, png_const_charp) {}

struct Header {
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, color_type = 0;
    bool alpha = false;
    int passes = 1;             // 7 for Adam7 interlacing
    std::size_t row_bytes = 0;  // after the transformations
};

// Signature, IHDR up to the first IDAT, and the transformations to 8-bit B,G,R(,A).
bool read_header(png_structp png, png_infop info, Header& h) {
    const Png& api = libpng();
    if (setjmp(*api.set_longjmp_fn(png, std::longjmp, sizeof(std::jmp_buf)))) return false;
    api.set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, kSkippedCount);
    api.set_chunk_malloc_max(png, kMaxChunkBytes);
    // A profile libpng finds fault with is dropped with a warning; the picture still decodes.
    api.set_benign_errors(png, 1);
    api.read_info(png, info);
    h.width = api.get_image_width(png, info);
    h.height = api.get_image_height(png, info);
    h.bit_depth = api.get_bit_depth(png, info);
    h.color_type = api.get_color_type(png, info);
    h.alpha = (h.color_type & PNG_COLOR_MASK_ALPHA) || api.get_valid(png, info, PNG_INFO_tRNS);
    api.set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    api.set_scale_16(png);
    api.set_gray_to_rgb(png);
    api.set_bgr(png);
    h.passes = api.set_interlace_handling(png);
    api.read_update_info(png, info);
    h.row_bytes = api.get_rowbytes(png, info);
    return true;
}

// Every pass over every row: each pass fills in its pixels of rows that hold the earlier ones.
bool read_rows(png_structp png, const Header& h, gdi::Bitmap& b) {
    const Png& api = libpng();
    if (setjmp(*api.set_longjmp_fn(png, std::longjmp, sizeof(std::jmp_buf)))) return false;
    for (int pass = 0; pass < h.passes; ++pass)
        for (png_uint_32 y = 0; y < h.height; ++y) api.read_row(png, b.row(std::int32_t(y)), nullptr);
    api.read_end(png, nullptr);  // up to IEND: a file cut short anywhere is refused
    return true;
}

int samples_of(int color_type) {
    switch (color_type) {
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 1;  // grey, palette
    }
}

// Chunk walk: the IDAT bytes (what the size claim must be backed by) and the eXIf chunk,
// which may come before or after the pixels.
struct Chunks {
    std::uint64_t idat = 0;
    const std::uint8_t* exif = nullptr;
    std::size_t exif_size = 0;
};

Chunks walk_chunks(const std::uint8_t* data, std::size_t size) {
    Chunks c;
    for (std::size_t at = 8; at + 8 <= size;) {
        const std::uint32_t n = std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 |
                                std::uint32_t(data[at + 2]) << 8 | data[at + 3];
        const std::uint8_t* type = data + at + 4;
        const std::size_t body = at + 8;
        const std::size_t left = size - body;
        if (std::memcmp(type, "IDAT", 4) == 0) c.idat += std::min<std::size_t>(n, left);
        if (std::memcmp(type, "eXIf", 4) == 0 && !c.exif && n <= left) {
            c.exif = data + body;
            c.exif_size = n;
        }
        if (std::memcmp(type, "IEND", 4) == 0 || n > left || left - n < 4) break;
        at = body + n + 4;
    }
    return c;
}

struct Reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Reader() { libpng().destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

}  // namespace

bool decode_png(Job& job) {
    if (!libpng().cause.empty()) return job.fail("PNG needs libpng: " + libpng().cause);
    Reader r;
    Message message{};
    r.png = libpng().create_read_struct(PNG_LIBPNG_VER_STRING, &message, on_error, on_warning);
    if (!r.png) return job.fail("out of memory");
    r.info = libpng().create_info_struct(r.png);
    if (!r.info) return job.fail("out of memory");
    Source src{job.data, job.size, 0, false};
    libpng().set_read_fn(r.png, &src, read_data);
    auto failed = [&] {
        const bool cut = src.cut;
        return job.fail(std::string(cut ? "truncated (libpng: " : "libpng: ") + message.text +
                        (cut ? ")" : ""));
    };

    Header h;
    if (!read_header(r.png, r.info, h)) return failed();
    const Chunks chunks = walk_chunks(job.data, job.size);
    if (chunks.exif) job.orientation = exif_orientation(chunks.exif, chunks.exif_size);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profile_size = 0;
    if (libpng().get_iCCP(r.png, r.info, &name, &compression, &profile, &profile_size) && profile)
        job.icc.assign(profile, profile + profile_size);
    job.bit_depth = h.bit_depth;
    job.alpha = h.alpha;
    // The filtered rows that the compressed data must inflate to.
    const std::uint64_t raw_row =
        (std::uint64_t(h.width) * samples_of(h.color_type) * h.bit_depth + 7) / 8 + 1;
    if (!job.admit_rgb(h.width, h.height, h.alpha, chunks.idat, kRawBytesPerByte, "PNG IDAT",
                       raw_row * h.height))
        return false;
    if (h.row_bytes != std::size_t(h.width) * (h.alpha ? 4 : 3))
        return job.fail("libpng's rows are not the size asked for");
    if (job.header_only) return true;

    auto bitmap = h.alpha ? make_bgra(h.width, h.height)
                          : gdi::make_bitmap(std::int32_t(h.width), std::int32_t(h.height), 24);
    if (!bitmap) return job.fail("out of memory for the bitmap");
    if (!read_rows(r.png, h, *bitmap)) return failed();
    if (h.alpha) split_alpha(*bitmap);
    job.bitmap = std::move(bitmap);
    return true;
}

}  // namespace tavrine::decode
