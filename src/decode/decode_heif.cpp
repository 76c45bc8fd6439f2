// HEIF (HEVC) and AVIF (AV1) through libheif: the primary image, 8 bits a channel, its alpha
// and its ICC profile. libheif applies the file's own rotation, mirroring and crop (irot, imir,
// clap), which are part of the picture in these formats, so the picture comes out upright and
// its orientation is 1; an EXIF orientation tag in the file only repeats them and is ignored,
// as viewers do. Tiles are decoded on the calling thread.
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decode_internal.hpp"
#include "platform/runtime_library.hpp"

namespace tavrine::decode {

namespace {

// Pixels one byte of coded data can stand for. HEVC codes a flat 64 x 64 block in a few bits,
// AV1 a flat 128 x 128 one: the check stops only the most extreme claims, and the pixel limit
// does the rest.
constexpr std::uint64_t kHevcPixelsPerByte = 32768;
constexpr std::uint64_t kAv1PixelsPerByte = 131072;

// libheif's functions that the decoder calls, with the header's own types. The library is
// opened by the first HEIF or AVIF picture: it brings the HEVC and AV1 codecs, whose loading
// and start-up every other process would pay for. Its security limits (1.19) are among them:
// an older libheif aborts the process on some crafted files and is refused at opening.
#define TAVRINE_HEIF_FUNCTIONS(X)                                                              \
    X(heif_, context_alloc) X(heif_, context_free) X(heif_, context_get_primary_image_handle)  \
    X(heif_, context_get_security_limits)                                                      \
    X(heif_, context_read_from_memory_without_copy) X(heif_, context_set_max_decoding_threads) \
    X(heif_, decode_image)                                                                     \
    X(heif_, decoder_descriptor_get_id_name) X(heif_, decoding_options_alloc)                  \
    X(heif_, decoding_options_free) X(heif_, get_decoder_descriptors)                          \
    X(heif_, image_get_bits_per_pixel_range) X(heif_, image_get_height)                        \
    X(heif_, image_get_plane_readonly) X(heif_, image_get_width)                               \
    X(heif_, image_handle_get_color_profile_type) X(heif_, image_handle_get_height)            \
    X(heif_, image_handle_get_list_of_metadata_block_IDs)                                      \
    X(heif_, image_handle_get_luma_bits_per_pixel) X(heif_, image_handle_get_metadata_size)    \
    X(heif_, image_handle_get_number_of_metadata_blocks)                                       \
    X(heif_, image_handle_get_raw_color_profile)                                               \
    X(heif_, image_handle_get_raw_color_profile_size) X(heif_, image_handle_get_width)         \
    X(heif_, image_handle_has_alpha_channel) X(heif_, image_handle_release)                    \
    X(heif_, image_release)

struct Heif {
    static constexpr const char* soname = "libheif.so.1";
    TAVRINE_FUNCTION_TABLE(TAVRINE_HEIF_FUNCTIONS)
};

struct Context {
    const Heif& api;
    heif_context* ctx = api.context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    heif_decoding_options* options = nullptr;
    explicit Context(const Heif& heif) : api(heif) {}
    ~Context() {
        if (options) api.decoding_options_free(options);
        if (image) api.image_release(image);
        if (handle) api.image_handle_release(handle);
        if (ctx) api.context_free(ctx);
    }
};

bool failed(Job& job, const heif_error& e) {
    const std::string text = e.message ? e.message : "error";
    if (e.code == heif_error_Invalid_input && e.subcode == heif_suberror_End_of_data)
        return job.fail("truncated (libheif: " + text + ")");
    return job.fail("libheif: " + text);
}

std::uint32_t box_u32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Bytes of the top-level media data boxes: where the coded images live (with metadata items,
// which the caller takes out again). Free boxes and the meta box's tables are left out.
std::uint64_t mdat_bytes(const std::uint8_t* data, std::size_t size) {
    std::uint64_t total = 0;
    for (std::size_t at = 0; at + 8 <= size;) {
        std::uint64_t n = box_u32(data + at);
        std::size_t header = 8;
        if (n == 1) {
            if (at + 16 > size) break;
            n = std::uint64_t(box_u32(data + at + 8)) << 32 | box_u32(data + at + 12);
            header = 16;
        } else if (n == 0) {
            n = size - at;
        }
        if (n < header) break;
        const std::uint64_t body = std::min<std::uint64_t>(n - header, size - at - header);
        if (std::memcmp(data + at + 4, "mdat", 4) == 0) total += body;
        if (n > size - at) break;
        at += std::size_t(n);
    }
    return total;
}

// The boxes inside [at, end): each call to next() gives one (type, body), false past the end or
// at a box that does not fit.
struct Boxes {
    const std::uint8_t* data;
    std::size_t at, end;
    bool next(const char*& type, std::size_t& body, std::size_t& body_end) {
        if (at + 8 > end) return false;
        std::uint64_t n = box_u32(data + at);
        std::size_t header = 8;
        if (n == 1) {
            if (at + 16 > end) return false;
            n = std::uint64_t(box_u32(data + at + 8)) << 32 | box_u32(data + at + 12);
            header = 16;
        } else if (n == 0) {
            n = end - at;
        }
        if (n < header || n > end - at) return false;
        type = reinterpret_cast<const char*>(data + at + 4);
        body = at + header;
        body_end = at + std::size_t(n);
        at = body_end;
        return true;
    }
};

std::uint64_t read_be(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

// The top-level meta box's children, [0, 0) without one.
std::pair<std::size_t, std::size_t> meta_box(const std::uint8_t* data, std::size_t size) {
    const char* type;
    std::size_t body, body_end;
    Boxes top{data, 0, size};
    while (top.next(type, body, body_end))
        if (std::memcmp(type, "meta", 4) == 0) return {body + 4, body_end};
    return {0, 0};
}

// The output size a grid primary item's own header gives, read from the file's item tables:
// nothing when the primary item is not a grid, 0 x 0 when its header cannot be found. libheif
// sizes the grid's canvas by it before any tile is decoded.
std::optional<std::pair<std::uint64_t, std::uint64_t>> grid_sides(const std::uint8_t* data,
                                                                   std::size_t size) {
    const char* type;
    std::size_t body, body_end;
    const auto [meta, meta_end] = meta_box(data, size);
    if (meta == 0 || meta > meta_end) return {};
    std::uint64_t primary = 0;
    bool have_primary = false, is_grid = false;
    std::size_t idat = 0, idat_end = 0, iloc = 0, iloc_end = 0;
    std::vector<std::pair<std::size_t, std::size_t>> entries;  // infe bodies
    Boxes in_meta{data, meta, meta_end};
    while (in_meta.next(type, body, body_end)) {
        if (std::memcmp(type, "pitm", 4) == 0 && body + 4 <= body_end) {
            const int bytes = data[body] == 0 ? 2 : 4;
            if (body + 4 + bytes > body_end) return {};
            primary = read_be(data + body + 4, bytes), have_primary = true;
        } else if (std::memcmp(type, "iinf", 4) == 0 && body + 4 <= body_end) {
            const std::size_t first = body + 4 + (data[body] == 0 ? 2 : 4);
            Boxes infe{data, first, body_end};
            const char* t;
            std::size_t b, e;
            while (infe.next(t, b, e))
                if (std::memcmp(t, "infe", 4) == 0) entries.emplace_back(b, e);
        } else if (std::memcmp(type, "iloc", 4) == 0) {
            iloc = body, iloc_end = body_end;
        } else if (std::memcmp(type, "idat", 4) == 0) {
            idat = body, idat_end = body_end;
        }
    }
    if (!have_primary) return {};
    for (const auto& [b, e] : entries) {
        if (b + 4 > e || data[b] < 2) continue;
        const int id_bytes = data[b] == 2 ? 2 : 4;
        const std::size_t type_at = b + 4 + std::size_t(id_bytes) + 2;
        if (type_at + 4 > e) continue;
        if (read_be(data + b + 4, id_bytes) == primary)
            is_grid = std::memcmp(data + type_at, "grid", 4) == 0;
    }
    if (!is_grid) return {};
    const std::pair<std::uint64_t, std::uint64_t> unreadable{0, 0};
    if (iloc == 0 || iloc + 8 > iloc_end) return unreadable;
    // Fields past the table's end read as 0, as libheif reads them: a table cut short must not
    // hide the header from this check while libheif still finds it.
    const auto field = [&](std::size_t at, int bytes) {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = v << 8 | (at + std::size_t(i) < iloc_end ? data[at + std::size_t(i)] : 0);
        return v;
    };
    const int version = data[iloc];
    const int offset_size = data[iloc + 4] >> 4, length_size = data[iloc + 4] & 15;
    const int base_size = data[iloc + 5] >> 4;
    // libheif (1.15) reads no extent index whatever the table declares: the table is read
    // both ways, and the larger claim counts.
    const auto read_with = [&](int index_size)
        -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
        std::size_t p = iloc + 6;
        const int count_bytes = version < 2 ? 2 : 4, id_bytes = version < 2 ? 2 : 4;
        const std::uint64_t items = field(p, count_bytes);
        p += std::size_t(count_bytes);
        for (std::uint64_t i = 0; i < items && p < iloc_end; ++i) {
            const std::uint64_t id = field(p, id_bytes);
            p += std::size_t(id_bytes);
            const int method = version >= 1 ? int(field(p, 2) & 15) : 0;
            p += version >= 1 ? 2 : 0;
            p += 2;  // data reference index
            const std::uint64_t base = field(p, base_size);
            p += std::size_t(base_size);
            const std::uint64_t extents = field(p, 2);
            p += 2;
            const std::size_t each = std::size_t(index_size + offset_size + length_size);
            if (id != primary) {
                p += std::size_t(extents) * each;
                continue;
            }
            if (extents == 0) return std::nullopt;
            const std::uint64_t offset = base + field(p + std::size_t(index_size), offset_size);
            std::size_t from, limit;
            if (method == 0) {
                from = 0, limit = size;
            } else if (method == 1 && idat != 0) {
                from = idat, limit = idat_end;
            } else {
                return std::nullopt;
            }
            if (offset > limit - from || limit - from - offset < 8) return std::nullopt;
            const std::uint8_t* g = data + from + offset;
            const bool wide = g[1] & 1;
            if (wide && limit - from - offset < 12) return std::nullopt;
            const int side_bytes = wide ? 4 : 2;
            return std::pair{read_be(g + 4, side_bytes), read_be(g + 4 + side_bytes, side_bytes)};
        }
        return std::nullopt;
    };
    const auto a = read_with(version >= 1 ? data[iloc + 5] & 15 : 0), b = read_with(0);
    if (!a && !b) return unreadable;
    if (!a || !b) return a ? a : b;
    return double(a->first) * double(a->second) >= double(b->first) * double(b->second) ? a : b;
}

// Whether every item that a derived picture (grid, identity, overlay) is made of is a picture
// itself: libheif 1.15 ends the process by an assertion where one is not.
bool derived_from_pictures(const std::uint8_t* data, std::size_t size) {
    const char* type;
    std::size_t body, body_end;
    const auto [meta, meta_end] = meta_box(data, size);
    if (meta == 0 || meta > meta_end) return true;
    std::vector<std::pair<std::uint64_t, bool>> items;  // id, is a picture
    std::size_t iref = 0, iref_end = 0;
    Boxes in_meta{data, meta, meta_end};
    while (in_meta.next(type, body, body_end)) {
        if (std::memcmp(type, "iinf", 4) == 0 && body + 4 <= body_end) {
            Boxes infe{data, body + 4 + (data[body] == 0 ? 2 : 4), body_end};
            const char* t;
            std::size_t b, e;
            while (infe.next(t, b, e)) {
                if (std::memcmp(t, "infe", 4) != 0 || b + 4 > e || data[b] < 2) continue;
                const int id_bytes = data[b] == 2 ? 2 : 4;
                const std::size_t type_at = b + 4 + std::size_t(id_bytes) + 2;
                if (type_at + 4 > e) continue;
                bool picture = false;
                for (const char* known : {"hvc1", "av01", "grid", "iden", "iovl"})
                    picture = picture || std::memcmp(data + type_at, known, 4) == 0;
                items.emplace_back(read_be(data + b + 4, id_bytes), picture);
            }
        } else if (std::memcmp(type, "iref", 4) == 0 && body + 4 <= body_end) {
            iref = body, iref_end = body_end;
        }
    }
    if (iref == 0) return true;
    const int id_bytes = data[iref] == 0 ? 2 : 4;
    Boxes refs{data, iref + 4, iref_end};
    while (refs.next(type, body, body_end)) {
        if (std::memcmp(type, "dimg", 4) != 0) continue;
        std::size_t p = body + std::size_t(id_bytes);
        if (p + 2 > body_end) return false;
        const std::uint64_t count = read_be(data + p, 2);
        p += 2;
        for (std::uint64_t i = 0; i < count; ++i, p += std::size_t(id_bytes)) {
            if (p + std::size_t(id_bytes) > body_end) return false;
            const std::uint64_t id = read_be(data + p, id_bytes);
            const auto it = std::find_if(items.begin(), items.end(),
                                         [id](const auto& item) { return item.first == id; });
            if (it == items.end() || !it->second) return false;
        }
    }
    return true;
}

std::uint64_t metadata_bytes(const Heif& api, const heif_image_handle* handle) {
    const int n = api.image_handle_get_number_of_metadata_blocks(handle, nullptr);
    if (n <= 0) return 0;
    std::vector<heif_item_id> ids(static_cast<std::size_t>(n));
    api.image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), n);
    std::uint64_t total = 0;
    for (heif_item_id id : ids) total += api.image_handle_get_metadata_size(handle, id);
    return total;
}

bool has_decoder(const Heif& api, const char* id) {
    const heif_decoder_descriptor* found[16];
    const int n = api.get_decoder_descriptors(heif_compression_AV1, found, 16);
    for (int i = 0; i < n; ++i)
        if (std::strcmp(api.decoder_descriptor_get_id_name(found[i]), id) == 0) return true;
    return false;
}

}  // namespace

bool decode_heif(Job& job) {
    const Heif& api = platform::opened<Heif>();
    if (!api.cause.empty()) return job.fail("HEIF and AVIF need libheif 1.19 or newer: " + api.cause);
    Context c(api);
    if (!c.ctx) return job.fail("out of memory");
    // libheif's own bound is on the area of every image in the file (32768 squared unless
    // set); it stays as a guard for the items beside the primary one, whose pixels are checked
    // below with a cause that says so.
    heif_security_limits* bounds = api.context_get_security_limits(c.ctx);
    if (!bounds) return job.fail("out of memory");
    bounds->max_image_size_pixels = std::max<std::uint64_t>(job.options.limits.max_pixels, 32768ull * 32768ull);
    api.context_set_max_decoding_threads(c.ctx, 0);
    heif_error e = api.context_read_from_memory_without_copy(c.ctx, job.data, job.size, nullptr);
    if (e.code != heif_error_Ok) return failed(job, e);
    e = api.context_get_primary_image_handle(c.ctx, &c.handle);
    if (e.code != heif_error_Ok) return failed(job, e);

    const int width = api.image_handle_get_width(c.handle);
    const int height = api.image_handle_get_height(c.handle);
    const bool alpha = api.image_handle_has_alpha_channel(c.handle) != 0;
    job.alpha = alpha;
    job.bit_depth = std::max(1, api.image_handle_get_luma_bits_per_pixel(c.handle));
    job.orientation = 1;
    const heif_color_profile_type profile = api.image_handle_get_color_profile_type(c.handle);
    if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
        job.icc.resize(api.image_handle_get_raw_color_profile_size(c.handle));
        if (job.icc.empty() ||
            api.image_handle_get_raw_color_profile(c.handle, job.icc.data()).code != heif_error_Ok)
            job.icc.clear();
    }
    const std::uint64_t media = mdat_bytes(job.data, job.size);
    const std::uint64_t meta = metadata_bytes(api, c.handle);
    const bool av1 = sniff_picture(job.data, job.size) == PictureFormat::Avif;
    if (!job.admit_rgb(width, height, alpha, media > meta ? media - meta : 0,
                       av1 ? kAv1PixelsPerByte : kHevcPixelsPerByte,
                       av1 ? "AVIF media data" : "HEIF media data"))
        return false;
    if (job.header_only) return true;

    // A grid image's canvas, and a coded image behind a crop, take their size from headers
    // that need not match the size admitted above (a 16 x 16 claim made libheif allocate
    // 700 MB): from here on every image is bound by the admitted area, with room for coded
    // images padded to whole coding blocks and for tiles reaching past the picture's edges.
    // The grid's header is read here too, for a cause that names its claim.
    constexpr int kSideSlack = 1024;
    if (!derived_from_pictures(job.data, job.size))
        return job.fail("a derived picture is made of an item that is not a picture");
    const std::uint64_t room = (std::uint64_t(width) + kSideSlack) * (std::uint64_t(height) + kSideSlack);
    if (const auto grid = grid_sides(job.data, job.size)) {
        if (grid->first == 0 || grid->second == 0)
            return job.fail("a grid picture whose grid header cannot be read");
        if (grid->first > room / grid->second)
            return job.fail("the grid claims " + std::to_string(grid->first) + " x " +
                            std::to_string(grid->second) + " behind a picture of " +
                            std::to_string(width) + " x " + std::to_string(height));
    }
    bounds->max_image_size_pixels = room;
    c.options = api.decoding_options_alloc();
    if (!c.options) return job.fail("out of memory");
    c.options->convert_hdr_to_8bit = 1;
    // AV1 through libaom: dav1d starts a thread a core. HEVC finds its own decoder.
    if (has_decoder(api, "aom")) c.options->decoder_id = "aom";
    e = api.decode_image(c.handle, &c.image, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          c.options);
    if (e.code != heif_error_Ok) return failed(job, e);
    int stride = 0;
    const std::uint8_t* pixels =
        api.image_get_plane_readonly(c.image, heif_channel_interleaved, &stride);
    if (!pixels || api.image_get_width(c.image, heif_channel_interleaved) != width ||
        api.image_get_height(c.image, heif_channel_interleaved) != height ||
        api.image_get_bits_per_pixel_range(c.image, heif_channel_interleaved) != 8)
        return job.fail("libheif gave an image of another size or depth");

    auto bitmap = gdi::make_bitmap(width, height, 24);
    if (!bitmap) return job.fail("out of memory for the bitmap");
    const int bytes = alpha ? 4 : 3;
    if (alpha) bitmap->alpha.resize(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = pixels + std::ptrdiff_t(y) * stride;
        std::uint8_t* out = bitmap->row(y);
        std::uint8_t* a = alpha ? &bitmap->alpha[std::size_t(y) * std::size_t(width)] : nullptr;
        for (int x = 0; x < width; ++x, in += bytes, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            if (a) a[x] = in[3];
        }
    }
    drop_opaque_alpha(*bitmap);
    job.bitmap = std::move(bitmap);
    return true;
}

}  // namespace tavrine::decode
