// BMP, our own decoder: core (12), OS/2 2.x (16, 64), info (40), V2 (52), V3 (56), V4 (108) and
// V5 (124) headers; 1, 4, 8, 16, 24 and 32 bits; bit fields; RLE4 and RLE8; top-down rows.
// The file's rows are already the layer's layout, so a picture keeps its depth, its colour
// table and its masks. Every offset and size is checked against the data before it is used.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "decode_internal.hpp"
#include "platform/memory.hpp"

namespace tavrine::decode {

namespace {

constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6;
constexpr std::size_t kFileHeader = 14;
// RLE leaves a whole row to one two-byte escape: believe at most this many pixels a byte.
constexpr std::uint64_t kRlePixelsPerByte = 1024;
// Past every header and its masks.
constexpr std::size_t kHeadBytes = 4096;

struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
    bool has(std::size_t at, std::size_t n) const { return at <= size && n <= size - at; }
    std::uint16_t u16(std::size_t at) const { return std::uint16_t(data[at] | data[at + 1] << 8); }
    std::uint32_t u32(std::size_t at) const {
        return std::uint32_t(data[at]) | std::uint32_t(data[at + 1]) << 8 |
               std::uint32_t(data[at + 2]) << 16 | std::uint32_t(data[at + 3]) << 24;
    }
};

struct Layout {
    std::int64_t width = 0, height = 0;
    bool top_down = false;
    int bits = 0;
    std::uint32_t compression = kRgb;  // kRgb, kRle8 or kRle4; bit fields are kRgb + masks
    bool has_masks = false;
    std::uint32_t masks[4] = {};  // red, green, blue, alpha
    std::size_t table_at = 0;
    std::size_t table_entries = 0;
    std::size_t entry_size = 4;  // RGBQUAD; core headers use 3-byte triples
    std::size_t pixels_at = 0;
};

bool is_header_size(std::uint32_t n) {
    switch (n) {
        case 12: case 16: case 40: case 52: case 56: case 64: case 108: case 124: return true;
        default: return false;
    }
}

// Masks must be contiguous runs of bits inside the pixel, apart from each other.
bool valid_masks(const std::uint32_t (&m)[4], int bits) {
    const std::uint32_t inside = bits == 32 ? 0xFFFFFFFFu : 0xFFFFu;
    std::uint32_t seen = 0;
    for (std::uint32_t mask : m) {
        if ((mask & ~inside) || (mask & seen)) return false;
        if (mask) {
            const std::uint32_t run = mask >> std::countr_zero(mask);
            if (run & (run + 1)) return false;
        }
        seen |= mask;
    }
    return (m[0] | m[1] | m[2]) != 0;
}

// `total` is the size of the whole data, of which `in` may hold the start only (at least the
// headers and masks: kHeadBytes).
bool parse(const Bytes& in, std::uint64_t total, Layout& l) {
    if (!in.has(0, kFileHeader + 4)) return false;
    const std::uint32_t pixels_at = in.u32(10);
    const std::uint32_t header = in.u32(kFileHeader);
    if (!is_header_size(header) || !in.has(kFileHeader, header)) return false;
    const std::size_t h = kFileHeader;
    const bool os2 = header == 16 || header == 64;
    std::uint32_t colors_used = 0;
    if (header == 12) {
        l.width = in.u16(h + 4);
        l.height = in.u16(h + 6);
        l.bits = in.u16(h + 10);
        l.entry_size = 3;
    } else {
        l.width = std::int32_t(in.u32(h + 4));
        const std::int32_t height = std::int32_t(in.u32(h + 8));
        l.bits = in.u16(h + 14);
        if (header >= 40) {
            l.compression = in.u32(h + 16);
            colors_used = in.u32(h + 32);
        }
        if (height < 0 && (os2 || height == std::numeric_limits<std::int32_t>::min()))
            return false;
        l.top_down = height < 0;
        l.height = l.top_down ? -std::int64_t(height) : height;
    }
    switch (l.bits) {
        case 1: case 4: case 8: case 16: case 24: case 32: break;
        default: return false;
    }

    std::size_t after = kFileHeader + header;  // colour table (or masks) start here
    const bool fields =
        !os2 && (l.compression == kBitfields || l.compression == kAlphaBitfields);
    if (fields) {
        if (l.bits != 16 && l.bits != 32) return false;
        std::size_t at = h + 40;
        int count = header >= 56 ? 4 : 3;
        if (header == 40) {
            // The masks follow a 40-byte header; V2 and later headers hold them.
            count = l.compression == kAlphaBitfields ? 4 : 3;
            if (!in.has(after, 4 * std::size_t(count))) return false;
            at = after;
            after += 4 * std::size_t(count);
        }
        for (int i = 0; i < count; ++i) l.masks[i] = in.u32(at + 4 * std::size_t(i));
        if (!valid_masks(l.masks, l.bits)) return false;
        l.has_masks = true;
        l.compression = kRgb;
    } else if (l.compression == kRle8 || l.compression == kRle4) {
        // Run lengths count from the bottom row; a top-down RLE bitmap does not exist.
        if (l.bits != (l.compression == kRle8 ? 8 : 4) || l.top_down) return false;
    } else if (l.compression != kRgb) {
        return false;  // embedded JPEG or PNG, OS/2 Huffman or RLE24
    }

    if (pixels_at < after || pixels_at > total) return false;
    l.table_at = after;
    if (l.bits <= 8) {
        const std::size_t full = std::size_t(1) << l.bits;
        const std::size_t promised = colors_used == 0 ? full : std::min<std::size_t>(colors_used, full);
        // However many entries the header promises, the table ends where the pixels begin.
        l.table_entries = std::min(promised, (pixels_at - after) / l.entry_size);
    }
    l.pixels_at = pixels_at;
    return true;
}

std::uint64_t stride_of(const Layout& l) { return (std::uint64_t(l.width) * l.bits + 31) / 32 * 4; }
std::uint64_t row_bytes_of(const Layout& l) { return (std::uint64_t(l.width) * l.bits + 7) / 8; }

// The data holds every pixel of an uncompressed picture; the last row's padding may be missing.
bool has_rows(std::uint64_t total, const Layout& l) {
    const std::uint64_t need = stride_of(l) * std::uint64_t(l.height - 1) + row_bytes_of(l);
    return need <= total - l.pixels_at;
}

constexpr const char* kCutRows = "truncated (the BMP pixel rows are cut short)";

// Scan lines of the file into the bitmap. The bitmap's rows are the file's (bottom-up, padded
// to 4 bytes), so each file row is one copy. With discard, the rows copied go back to the
// system every few megabytes.
void copy_rows(const Bytes& in, const Layout& l, gdi::Bitmap& b, bool discard) {
    constexpr std::size_t kDiscardStep = std::size_t(8) << 20;
    const std::uint64_t stride = stride_of(l);
    const std::uint64_t used = row_bytes_of(l);
    const std::uint8_t* src = in.data + l.pixels_at;
    const std::uint8_t* kept = in.data;  // from here on the input is still there
    for (std::int64_t r = 0; r < l.height; ++r, src += stride) {
        const std::int64_t y = l.top_down ? r : l.height - 1 - r;
        std::memcpy(b.row(std::int32_t(y)), src, std::size_t(used));
        if (discard && std::size_t(src + used - kept) >= kDiscardStep)
            kept = platform::release_pages(kept, src + used);
    }
}

// Coverage from the alpha mask. Writers that leave the alpha bits zero mean an opaque picture:
// all-zero coverage is dropped like all-255.
void take_alpha(const Layout& l, gdi::Bitmap& b) {
    const std::uint32_t mask = l.masks[3];
    const int shift = std::countr_zero(mask);
    const std::uint32_t max = mask >> shift;
    const std::size_t w = std::size_t(b.width);
    b.alpha.resize(w * std::size_t(b.height));
    for (std::int32_t y = 0; y < b.height; ++y) {
        const std::uint8_t* p = b.row(y);
        std::uint8_t* a = b.alpha.data() + std::size_t(y) * w;
        for (std::size_t x = 0; x < w; ++x) {
            std::uint32_t raw = 0;
            std::memcpy(&raw, p + x * std::size_t(l.bits / 8), std::size_t(l.bits / 8));
            a[x] = std::uint8_t((((raw & mask) >> shift) * 255u + max / 2) / max);
        }
    }
    if (std::all_of(b.alpha.begin(), b.alpha.end(), [](std::uint8_t v) { return v == 0; }))
        b.alpha.clear();
    drop_opaque_alpha(b);
}

// RLE8 or RLE4 into the (zero-filled) bitmap: runs, end of line, end of bitmap, deltas and
// literal runs padded to 16 bits. Pixels past the right edge are dropped; pixels never
// written stay index 0. False when the data ends before the picture does.
bool decode_rle(const Bytes& in, const Layout& l, gdi::Bitmap& b) {
    const bool four = l.compression == kRle4;
    const std::uint8_t* p = in.data + l.pixels_at;
    const std::uint8_t* const end = in.data + in.size;
    std::int64_t x = 0, y = 0;  // y counts file rows: from the bottom
    auto put = [&](std::uint8_t index) {
        if (x < l.width && y < l.height) {
            std::uint8_t* row = b.bits + std::size_t(y) * b.stride;
            if (four) {
                std::uint8_t& byte = row[x / 2];
                byte = (x & 1) ? std::uint8_t((byte & 0xF0) | index)
                               : std::uint8_t((byte & 0x0F) | index << 4);
            } else {
                row[x] = index;
            }
        }
        ++x;
    };
    while (y < l.height) {
        if (end - p < 2) return false;
        const std::uint8_t n = p[0], v = p[1];
        p += 2;
        if (n > 0) {
            for (int i = 0; i < n; ++i) put(four ? ((i & 1) ? v & 15 : v >> 4) : v);
        } else if (v == 0) {
            x = 0;
            ++y;
        } else if (v == 1) {
            return true;
        } else if (v == 2) {
            if (end - p < 2) return false;
            x += p[0];
            y += p[1];
            p += 2;
        } else {
            const std::ptrdiff_t bytes = four ? (v + 1) / 2 : v;
            const std::ptrdiff_t padded = (bytes + 1) & ~std::ptrdiff_t(1);
            if (end - p < padded) return false;
            for (int i = 0; i < v; ++i) put(four ? ((i & 1) ? p[i / 2] & 15 : p[i / 2] >> 4) : p[i]);
            p += padded;
        }
    }
    return true;
}

// Bits per sample: a palette's index bits, else the widest colour field (5-5-5 without masks).
int sample_bits(const Layout& l) {
    if (l.bits <= 8) return l.bits;
    if (!l.has_masks) return l.bits == 16 ? 5 : 8;
    return std::max({std::popcount(l.masks[0]), std::popcount(l.masks[1]),
                     std::popcount(l.masks[2])});
}

}  // namespace

bool decode_bmp(Job& job) {
    const Bytes in{job.data, job.size};
    Layout l;
    if (!parse(in, in.size, l)) {
        if (!in.has(0, kFileHeader + 4) ||
            (is_header_size(in.u32(kFileHeader)) && !in.has(kFileHeader, in.u32(kFileHeader))))
            return job.fail("truncated (the BMP headers are cut short)");
        return job.fail("a BMP header, depth or compression this decoder does not read");
    }
    job.bit_depth = sample_bits(l);
    job.bits_per_pixel = l.bits;
    job.alpha = l.masks[3] != 0;
    const bool rle = l.compression != kRgb;
    if (!rle && !has_rows(in.size, l)) return job.fail(kCutRows);
    // The pixel data is what follows the pixel offset; uncompressed, it holds every row.
    const std::uint64_t per_byte = rle ? kRlePixelsPerByte : std::max(1, 8 / l.bits);
    if (!job.admit(l.width, l.height, l.bits, in.size - l.pixels_at, per_byte, "BMP pixel data"))
        return false;
    if (job.header_only) return true;
    auto b = gdi::make_bitmap(std::int32_t(l.width), std::int32_t(l.height), l.bits);
    if (!b) return job.fail("out of memory for the bitmap");
    for (std::size_t i = 0; i < l.table_entries; ++i) {
        const std::uint8_t* e = job.data + l.table_at + i * l.entry_size;
        b->palette[i] = gdi::RGBQuad{e[0], e[1], e[2], 0};
    }
    if (l.has_masks) {
        b->red_mask = l.masks[0];
        b->green_mask = l.masks[1];
        b->blue_mask = l.masks[2];
    }
    if (!rle)
        copy_rows(in, l, *b, job.options.discard_input);
    else if (!decode_rle(in, l, *b))
        return job.fail("truncated (the BMP RLE data ends before the picture)");
    if (l.masks[3]) take_alpha(l, *b);
    job.bitmap = std::move(b);
    return true;
}

std::shared_ptr<gdi::Bitmap> decode_bmp(const std::uint8_t* data, std::size_t size) {
    Job job;
    job.data = data;
    job.size = size;
    return decode_bmp(job) ? job.bitmap : nullptr;
}

}  // namespace tavrine::decode

namespace tavrine {

bool BmpRows::Open(std::uint64_t size, ReadAt read, const DecodeOptions& options) {
    using namespace decode;
    if (read_ || size == 0 || size > options.limits.max_input_bytes) return false;
    std::uint8_t head[kHeadBytes];
    const std::size_t n = std::size_t(std::min<std::uint64_t>(size, kHeadBytes));
    if (read(0, head, n) != n || sniff_picture(head, n) != PictureFormat::Bmp) return false;
    Layout l;
    if (!parse({head, n}, size, l) || l.compression != kRgb || l.has_masks ||
        (l.bits != 24 && l.bits != 32) || !has_rows(size, l))
        return false;
    // The checks of decode_bmp, in its order.
    Job job;
    job.options = options;
    if (!job.admit(l.width, l.height, l.bits, size - l.pixels_at, 1, "BMP pixel data"))
        return false;
    read_ = std::move(read);
    pixels_at_ = l.pixels_at;
    stride_ = stride_of(l);
    width_ = l.width;
    height_ = l.height;
    bytes_per_pixel_ = l.bits / 8;
    top_down_ = l.top_down;
    return true;
}

bool BmpRows::Open(const std::uint8_t* data, std::size_t size, const DecodeOptions& options) {
    if (!data) return false;
    return Open(size, [data, size](std::uint64_t at, std::uint8_t* to, std::size_t n) {
        const std::size_t got = at >= size ? 0 : std::min<std::size_t>(n, size - std::size_t(at));
        if (got) std::memcpy(to, data + at, got);
        return got;
    }, options);
}

bool BmpRows::Read(std::uint8_t* top, std::ptrdiff_t step, std::int64_t count) {
    if (count <= 0) return true;
    if (count > height_ - next_) {
        cause_ = "rows asked past the end of the picture";
        return false;
    }
    const std::size_t used = std::size_t(width_) * std::size_t(bytes_per_pixel_);
    // File rows first .. first + n - 1 (each but the picture's last padded) into to.
    const auto fetch = [&](std::int64_t first, std::int64_t n, std::uint8_t* to) {
        const std::size_t want = std::size_t(n - 1) * stride_ + used;
        if (read_(pixels_at_ + std::uint64_t(first) * stride_, to, want) == want) return true;
        cause_ = decode::kCutRows;
        return false;
    };
    const std::ptrdiff_t stride = std::ptrdiff_t(stride_);
    if (bytes_per_pixel_ == 3 && step == (top_down_ ? stride : -stride)) {
        // The rows lie in memory as in the file: one read.
        const std::int64_t first = top_down_ ? next_ : height_ - next_ - count;
        if (!fetch(first, count, step > 0 ? top : top + (count - 1) * step)) return false;
        next_ += count;
        return true;
    }
    constexpr std::size_t kStaging = std::size_t(1) << 20;
    const std::int64_t chunk = std::max<std::int64_t>(1, std::int64_t(kStaging / stride_));
    for (std::int64_t done = 0; done < count;) {
        const std::int64_t n = std::min(chunk, count - done), y = next_ + done;
        staging_.resize(std::size_t(n) * stride_);
        const std::int64_t first = top_down_ ? y : height_ - y - n;
        if (!fetch(first, n, staging_.data())) return false;
        for (std::int64_t k = 0; k < n; ++k) {
            const std::int64_t row = top_down_ ? k : n - 1 - k;
            const std::uint8_t* src = staging_.data() + std::size_t(row) * stride_;
            std::uint8_t* dst = top + (done + k) * step;
            if (bytes_per_pixel_ == 3) {
                std::memcpy(dst, src, used);
            } else {
                for (std::int64_t x = 0; x < width_; ++x, src += 4, dst += 3) {
                    dst[0] = src[0];
                    dst[1] = src[1];
                    dst[2] = src[2];
                }
            }
        }
        done += n;
    }
    next_ += count;
    return true;
}

}  // namespace tavrine
