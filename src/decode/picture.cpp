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
