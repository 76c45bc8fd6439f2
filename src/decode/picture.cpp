// Picture objects, format detection and the decoding entry points.
#include "tavrine/picture.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include <sys/stat.h>

#include "decode.hpp"
#include "decode_internal.hpp"
#include "platform/gdi.hpp"

namespace tavrine {

Picture::Picture(std::uint32_t bitmap, std::string format)
    : bitmap_(bitmap), format_(std::move(format)) {}
Picture::~Picture() { gdi::DeleteObject(bitmap_); }

std::int32_t Picture::Width() const {
    const auto b = gdi::bitmap_of(bitmap_);
    return b ? b->width : 0;
}

std::int32_t Picture::Height() const {
    const auto b = gdi::bitmap_of(bitmap_);
    return b ? b->height : 0;
}

std::int16_t Picture::BitCount() const {
    const auto b = gdi::bitmap_of(bitmap_);
    return b ? std::int16_t(b->bit_count) : 0;
}

bool Picture::HasAlpha() const {
    const auto b = gdi::bitmap_of(bitmap_);
    return b && !b->alpha.empty();
}

// The picture owns its bitmap, so the pointers stay valid after the table's reference goes.
const std::uint8_t* Picture::Row(std::int32_t y) const {
    const auto b = gdi::bitmap_of(bitmap_);
    if (!b || y < 0 || y >= b->height) return nullptr;
    return b->row(y);
}

const std::uint8_t* Picture::AlphaRow(std::int32_t y) const {
    const auto b = gdi::bitmap_of(bitmap_);
    if (!b || b->alpha.empty() || y < 0 || y >= b->height) return nullptr;
    return b->alpha.data() + std::size_t(y) * std::size_t(b->width);
}

bool Picture::ReadRowRGB(std::int32_t y, std::uint8_t* rgb) const {
    const auto b = gdi::bitmap_of(bitmap_);
    if (!b || y < 0 || y >= b->height) return false;
    const std::size_t w = std::size_t(b->width);
    std::vector<std::uint8_t> bgr((3 * w + 3) / 4 * 4);
    gdi::BitmapInfo bmi{};
    bmi.header.width = b->width;
    bmi.header.height = -b->height;  // top row first
    bmi.header.bit_count = 24;
    const gdi::Handle dc = gdi::CreateCompatibleDC(0);
    const int lines =
        gdi::GetDIBits(dc, bitmap_, std::uint32_t(y), 1, bgr.data(), &bmi, gdi::DIB_RGB_COLORS);
    gdi::DeleteDC(dc);
    if (lines != 1) return false;
    for (std::size_t x = 0; x < w; ++x) {
        rgb[3 * x] = bgr[3 * x + 2];
        rgb[3 * x + 1] = bgr[3 * x + 1];
        rgb[3 * x + 2] = bgr[3 * x];
    }
    return true;
}

namespace {

bool starts_with(const std::uint8_t* data, std::size_t size, std::size_t at, const char* sig) {
    const std::size_t n = std::strlen(sig);
    return size >= at + n && std::memcmp(data + at, sig, n) == 0;
}

std::shared_ptr<Picture> picture_of(std::shared_ptr<gdi::Bitmap> bitmap, PictureFormat format) {
    if (!bitmap) return nullptr;
    const gdi::Handle h = gdi::register_object(std::move(bitmap));
    if (h == 0) return nullptr;
    try {
        return std::make_shared<Picture>(h, picture_format_name(format));
    } catch (...) {
        gdi::DeleteObject(h);
        throw;
    }
}

}  // namespace

PictureFormat sniff_picture(const std::uint8_t* data, std::size_t size) {
    if (!data) return PictureFormat::None;
    if (starts_with(data, size, 0, "\xFF\xD8\xFF")) return PictureFormat::Jpeg;
    if (starts_with(data, size, 0, "\x89PNG\r\n\x1A\n")) return PictureFormat::Png;
    if (starts_with(data, size, 0, "GIF87a") || starts_with(data, size, 0, "GIF89a"))
        return PictureFormat::Gif;
    if (starts_with(data, size, 0, "BM")) return PictureFormat::Bmp;
    if (starts_with(data, size, 0, "RIFF") && starts_with(data, size, 8, "WEBP"))
        return PictureFormat::Webp;
    return PictureFormat::None;
}

const char* picture_format_name(PictureFormat f) {
    switch (f) {
        case PictureFormat::Jpeg: return "jpeg";
        case PictureFormat::Png: return "png";
        case PictureFormat::Gif: return "gif";
        case PictureFormat::Bmp: return "bmp";
        case PictureFormat::Webp: return "webp";
        case PictureFormat::None: break;
    }
    return "";
}

ScaledPicture DecodePictureScaled(const std::uint8_t* data, std::size_t size, int min_width,
                                  int min_height) {
    ScaledPicture out;
    const PictureFormat format = sniff_picture(data, size);
    std::shared_ptr<gdi::Bitmap> bitmap;
    switch (format) {
        case PictureFormat::Jpeg:
            bitmap = decode::decode_jpeg(data, size, min_width, min_height, &out.scale_denom,
                                         &out.full_width, &out.full_height);
            break;
        case PictureFormat::Png: bitmap = decode::decode_png(data, size); break;
        case PictureFormat::Gif: bitmap = decode::decode_gif(data, size); break;
        case PictureFormat::Bmp: bitmap = decode::decode_bmp(data, size); break;
        case PictureFormat::Webp: bitmap = decode::decode_webp(data, size); break;
        case PictureFormat::None: break;
    }
    if (bitmap && format != PictureFormat::Jpeg) {
        out.full_width = bitmap->width;
        out.full_height = bitmap->height;
    }
    out.picture = picture_of(std::move(bitmap), format);
    if (!out.picture) out = ScaledPicture{};
    return out;
}

std::shared_ptr<Picture> DecodePicture(const std::uint8_t* data, std::size_t size) {
    return DecodePictureScaled(data, size, 0, 0).picture;
}

bool ReadPictureFile(const std::string& path, Bytes& out, int* error) {
    return read_picture_file(path, out, error);
}

bool read_picture_file(const std::string& path, std::vector<std::uint8_t>& out, int* error) {
    // More than any picture within the decoders' limits takes; also ends reading a device or
    // a pipe that never stops.
    constexpr std::size_t kMaxFileBytes = std::size_t(3) << 29;
    out.clear();
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"),
                                                            &std::fclose);
    if (!f) {
        *error = errno;
        return false;
    }
    bool too_large = false;
    try {
        struct stat st {};
        if (::fstat(::fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode) &&
            std::uint64_t(st.st_size) <= kMaxFileBytes)
            out.reserve(std::size_t(st.st_size));
        std::uint8_t chunk[1 << 16];
        std::size_t n;
        while (!too_large && (n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
            too_large = n > kMaxFileBytes - out.size();
            if (!too_large) out.insert(out.end(), chunk, chunk + n);
        }
    } catch (const std::bad_alloc&) {
        out = {};
        *error = ENOMEM;
        return false;
    }
    // A directory opens on Linux and fails only at the first read, with EISDIR.
    const bool failed = too_large || std::ferror(f.get());
    *error = too_large ? EFBIG : failed ? errno : 0;
    if (failed) out.clear();
    return !failed;
}

std::shared_ptr<Picture> LoadPicture(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    int error = 0;
    if (!read_picture_file(path, bytes, &error)) return nullptr;
    return DecodePicture(bytes.data(), bytes.size());
}

}  // namespace tavrine
