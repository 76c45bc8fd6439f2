// Picture objects, format detection and the decoding entry points.
#include "tavrine/picture.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decode.hpp"
#include "decode_colour.hpp"
#include "decode_internal.hpp"
#include "platform/gdi.hpp"
#include "platform/memory.hpp"

namespace tavrine {

// Turns encoded image bytes into Picture objects that each hold one bitmap handle. The bytes,
// given in memory or read whole from a regular file, are matched against known signatures, and a
// Job carries them to the decoder of that format. The decoded bitmap is converted to sRGB before
// make_picture registers it and wraps the handle. The DecodePicture, decode_picture and
// load_picture forms all end in the DecodePictureScaled that takes options, while probe_picture
// stops after the header. A failure travels back as a cause text beside a null picture or a false
// result.
Picture::Picture(std::uint32_t bitmap, std::string format, int orientation)
    : bitmap_(bitmap), format_(std::move(format)), orientation_(orientation) {}
// The handle given to the constructor belongs to the picture from then on, so nothing else may
// delete it.
Picture::~Picture() { gdi::DeleteObject(bitmap_); }

// The handle is looked up on every call, and one that no longer resolves to a bitmap gives 0
// instead of an error.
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

// Alpha lives in a plane of its own beside the colour rows, and an empty plane means an opaque
// picture, whatever the bit count.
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
    // The plane has one byte a pixel, top row first and without padding between rows: at width 5,
    // row 2 starts at byte 10.
    return b->alpha.data() + std::size_t(y) * std::size_t(b->width);
}

// Goes through GetDIBits so that a bitmap of another depth, palette included, comes out as 24-bit
// colour too. The caller's buffer must have room for 3 * Width() bytes, and it is left untouched
// when the result is false.
bool Picture::ReadRowRGB(std::int32_t y, std::uint8_t* rgb) const {
    const auto b = gdi::bitmap_of(bitmap_);
    if (!b || y < 0 || y >= b->height) return false;
    const std::size_t w = std::size_t(b->width);
    // DIB rows are padded to a multiple of four bytes, and GetDIBits writes the padding too: 5
    // pixels take 15 bytes, rounded up to 16.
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
    // A 24-bit DIB stores blue first, so the outer two bytes of each pixel change places. The
    // padding at the end of the row is not copied.
    for (std::size_t x = 0; x < w; ++x) {
        rgb[3 * x] = bgr[3 * x + 2];
        rgb[3 * x + 1] = bgr[3 * x + 1];
        rgb[3 * x + 2] = bgr[3 * x];
    }
    return true;
}

namespace {

// The size test comes first, so data shorter than the signature is a mismatch and memcmp does not
// read past the end.
bool starts_with(const std::uint8_t* data, std::size_t size, std::size_t at, const char* sig) {
    const std::size_t n = std::strlen(sig);
    return size >= at + n && std::memcmp(data + at, sig, n) == 0;
}

// Reads four bytes at p without a bounds check; the caller must know that they are there.
bool is_brand(const std::uint8_t* p, std::initializer_list<const char*> brands) {
    for (const char* b : brands)
        if (std::memcmp(p, b, 4) == 0) return true;
    return false;
}

// An ISO media file type box naming an image brand: AV1 brands make it AVIF, HEVC and the
// generic image brands HEIF.
PictureFormat sniff_heif(const std::uint8_t* data, std::size_t size) {
    // The box's four length bytes come before its type. Sixteen bytes cover the length, the type,
    // the major brand at 8 and the minor version at 12, so the brand tests at 8 need no check of
    // their own.
    if (!starts_with(data, size, 4, "ftyp") || size < 16) return PictureFormat::None;
    // The length is big-endian and is capped at the data present, since it comes from the file.
    // Bytes 00 00 00 18 give 24, which leaves compatible brands at 16 and 20; below 20 the loop
    // has nothing to read and the major brand decides alone.
    const std::size_t box = std::min<std::size_t>(
        size, std::size_t(data[0]) << 24 | std::size_t(data[1]) << 16 | std::size_t(data[2]) << 8 | data[3]);
    const std::initializer_list<const char*> av1 = {"avif", "avis"};
    const std::initializer_list<const char*> hevc = {"heic", "heix", "heim", "heis", "hevc", "hevx"};
    const std::initializer_list<const char*> generic = {"mif1", "msf1"};
    // A specific major brand settles the format at once; a generic or unknown one leaves it to the
    // compatible brands.
    if (is_brand(data + 8, av1)) return PictureFormat::Avif;
    if (is_brand(data + 8, hevc)) return PictureFormat::Heif;
    bool image = is_brand(data + 8, generic), heif = false;
    // An AV1 brand ends the search, but an HEVC one is merely noted, because an AV1 brand may
    // still follow: major mif1 with compatible heic and avif is AVIF.
    for (std::size_t at = 16; at + 4 <= box; at += 4) {
        if (is_brand(data + at, av1)) return PictureFormat::Avif;
        heif = heif || is_brand(data + at, hevc);
        image = image || is_brand(data + at, generic);
    }
    return heif || image ? PictureFormat::Heif : PictureFormat::None;
}

}  // namespace

namespace decode {

std::shared_ptr<Picture> make_picture(std::shared_ptr<gdi::Bitmap> bitmap, const std::string& format,
                                      int orientation) {
    // A null bitmap passes through as a null picture, so a caller can hand over the result of a
    // failed allocation unchecked, as turn_upright does.
    if (!bitmap) return nullptr;
    const gdi::Handle h = gdi::register_object(std::move(bitmap));
    if (h == 0) return nullptr;
    // No Picture owns the handle yet. If the allocation or the copy of the format string throws,
    // the handle has to be deleted here or its bitmap would stay registered.
    try {
        return std::make_shared<Picture>(h, format, orientation);
    } catch (...) {
        gdi::DeleteObject(h);
        throw;
    }
}

}  // namespace decode

PictureFormat sniff_picture(const std::uint8_t* data, std::size_t size) {
    if (!data) return PictureFormat::None;
    if (starts_with(data, size, 0, "\xFF\xD8\xFF")) return PictureFormat::Jpeg;
    if (starts_with(data, size, 0, "\x89PNG\r\n\x1A\n")) return PictureFormat::Png;
    if (starts_with(data, size, 0, "GIF87a") || starts_with(data, size, 0, "GIF89a"))
        return PictureFormat::Gif;
    if (starts_with(data, size, 0, "BM")) return PictureFormat::Bmp;
    // RIFF is a container for other kinds of data as well, so the form type at offset 8 has to
    // match too.
    if (starts_with(data, size, 0, "RIFF") && starts_with(data, size, 8, "WEBP"))
        return PictureFormat::Webp;
    if (starts_with(data, size, 0, "II*\0") || starts_with(data, size, 0, "MM\0*") ||
        starts_with(data, size, 0, "II+\0") || starts_with(data, size, 0, "MM\0+"))
        return PictureFormat::Tiff;
    return sniff_heif(data, size);
}

const char* picture_format_name(PictureFormat f) {
    switch (f) {
        case PictureFormat::Jpeg: return "jpeg";
        case PictureFormat::Png: return "png";
        case PictureFormat::Gif: return "gif";
        case PictureFormat::Bmp: return "bmp";
        case PictureFormat::Webp: return "webp";
        case PictureFormat::Heif: return "heif";
        case PictureFormat::Avif: return "avif";
        case PictureFormat::Tiff: return "tiff";
        // With no default label, a compiler can warn about an enumerator that was added without a
        // name.
        case PictureFormat::None: break;
    }
    return "";
}

namespace {

std::string bytes_text(std::uint64_t n) {
    std::string s = std::to_string(n) + " bytes";
    // The MiB figure is rounded down and appears from 1 MiB up: 1572864 bytes reads as 1 MiB.
    if (n >= (1u << 20)) s += " (" + std::to_string(n >> 20) + " MiB)";
    return s;
}

// Runs the format's decoder on job, or says why none can.
bool run_decoder(decode::Job& job, PictureFormat format) {
    // These two tests stand before every decoder, so a decoder can count on a non-null pointer and
    // at least one byte. Data of exactly the limit is accepted.
    if (job.size == 0 || !job.data) return job.fail("no data (0 bytes)");
    if (job.size > job.options.limits.max_input_bytes)
        return job.fail("the data is " + bytes_text(job.size) + ", over the input limit of " +
                        bytes_text(job.options.limits.max_input_bytes));
    switch (format) {
        case PictureFormat::Jpeg: return decode::decode_jpeg(job);
        case PictureFormat::Png: return decode::decode_png(job);
        case PictureFormat::Gif: return decode::decode_gif(job);
        case PictureFormat::Bmp: return decode::decode_bmp(job);
        case PictureFormat::Webp: return decode::decode_webp(job);
        case PictureFormat::Heif:
        case PictureFormat::Avif: return decode::decode_heif(job);
        case PictureFormat::Tiff: return decode::decode_tiff(job);
        case PictureFormat::None: break;
    }
    return job.fail("unknown format: not JPEG, PNG, GIF, BMP, WebP, HEIF, AVIF or TIFF data");
}

// The job keeps the pointer and does not copy the bytes, so the caller's buffer must outlive the
// decoding.
decode::Job job_for(const std::uint8_t* data, std::size_t size, const DecodeOptions& options) {
    decode::Job job;
    job.data = data;
    job.size = size;
    job.options = options;
    return job;
}

}  // namespace

ScaledPicture DecodePictureScaled(const std::uint8_t* data, std::size_t size, int min_width,
                                  int min_height, const DecodeOptions& options) {
    ScaledPicture out;
    decode::Job job = job_for(data, size, options);
    job.min_width = min_width;
    job.min_height = min_height;
    const PictureFormat format = sniff_picture(data, size);
    if (!run_decoder(job, format)) {
        out.cause = job.cause;
        return out;
    }
    // The conversion needs the bitmap still in the job, so it has to come before make_picture,
    // which takes the bitmap away.
    if (!decode::convert_to_srgb(job)) {
        out.cause = job.cause;
        return out;
    }
    // The orientation is recorded and not applied. Pixels and full size stay as stored until
    // turn_upright turns them and swaps the full width and height for orientations 5 to 8.
    out.picture = decode::make_picture(std::move(job.bitmap), picture_format_name(format), job.orientation);
    if (!out.picture) {
        out.cause = "no more drawing handles";
        return out;
    }
    out.scale_denom = job.scale_denom;
    out.full_width = std::int32_t(job.full_width);
    out.full_height = std::int32_t(job.full_height);
    return out;
}

ScaledPicture DecodePictureScaled(const std::uint8_t* data, std::size_t size, int min_width,
                                  int min_height) {
    return DecodePictureScaled(data, size, min_width, min_height, DecodeOptions{});
}

ScaledPicture decode_picture(const std::uint8_t* data, std::size_t size,
                             const DecodeOptions& options) {
    return DecodePictureScaled(data, size, 0, 0, options);
}

// Drops the cause, so a null pointer is all that tells of a failure.
std::shared_ptr<Picture> DecodePicture(const std::uint8_t* data, std::size_t size) {
    return DecodePictureScaled(data, size, 0, 0).picture;
}

std::shared_ptr<Picture> DecodePicture(const std::uint8_t* data, std::size_t size,
                                       const PictureLimits& limits, std::string* cause) {
    DecodeOptions options;
    options.limits = decode_limits(limits);
    ScaledPicture p = decode_picture(data, size, options);
    // Assigned on success as well, where it is empty, so no text from an earlier call remains.
    if (cause) *cause = p.cause;
    return std::move(p.picture);
}

bool ReadPictureFile(const std::string& path, Bytes& out, int* error) {
    return read_picture_file(path, out, error);
}

bool ReadPictureFile(const std::string& path, Bytes& out, int* error,
                     const PictureLimits& limits, std::string* cause) {
    return read_picture_file(path, out, error, cause, decode_limits(limits));
}

// Zero or a negative value means no limit and becomes the largest value of the type, so the
// decoders compare without a special case: Pixels of 0 gives 2^64 - 1, and 5000 stays 5000.
DecodeLimits decode_limits(const PictureLimits& limits) {
    const auto limit = [](std::int64_t v) { return v > 0 ? std::uint64_t(v) : ~std::uint64_t(0); };
    DecodeLimits d;
    d.max_pixels = limit(limits.Pixels);
    d.max_input_bytes = limit(limits.InputBytes);
    d.max_scans = limits.Scans > 0 ? limits.Scans : std::numeric_limits<std::int32_t>::max();
    return d;
}

namespace {

// Closes the descriptor on every way out of the reader; -1 marks a failed open. A copy would close
// the same descriptor twice.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// error must not be null, while cause may be. The constant false lets a caller report and return
// in one statement.
bool refuse(int* error, std::string* cause, int number, std::string why) {
    *error = number;
    if (cause) *cause = std::move(why);
    return false;
}

std::string errno_text(int number) {
    switch (number) {
        case ENOENT: return "no such file";
        case EACCES:
        case EPERM: return "not readable (permission denied)";
        case EISDIR: return "not a regular file (a directory)";
        case ENOMEM: return "out of memory for the file";
        default: return std::string("cannot be read (") + std::strerror(number) + ")";
    }
}

// Expects the mode of an opened file. Opening follows symbolic links, so a link is not among the
// cases.
const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

}  // namespace

bool read_picture_file(const std::string& path, std::vector<std::uint8_t>& out, int* error,
                       std::string* cause, const DecodeLimits& limits) {
    // Both results are reset first, so a refusal does not leave the caller with bytes of an
    // earlier file.
    out.clear();
    *error = 0;
    Fd f;
    do {
        // Non-blocking, so that opening a FIFO without a writer returns at once.
        f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (f.fd < 0 && errno == EINTR);
    if (f.fd < 0) return refuse(error, cause, errno, errno_text(errno));
    struct stat st {};
    // Asks the open descriptor and not the path, so type and size belong to the file that is read,
    // even if the path is replaced meanwhile.
    if (::fstat(f.fd, &st) != 0) return refuse(error, cause, errno, errno_text(errno));
    if (!S_ISREG(st.st_mode))
        return refuse(error, cause, S_ISDIR(st.st_mode) ? EISDIR : EINVAL,
                      std::string("not a regular file (") + kind_of(st.st_mode) + ")");
    const std::uint64_t size = std::uint64_t(st.st_size);
    // Checked before the allocation, so a file over the limit costs no memory.
    if (size > limits.max_input_bytes)
        return refuse(error, cause, EFBIG,
                      "the file is " + bytes_text(size) + ", over the input limit of " +
                          bytes_text(limits.max_input_bytes));
    try {
        out = platform::zeroed_vector<std::uint8_t>(std::size_t(size));
    } catch (const std::bad_alloc&) {
        out = {};
        return refuse(error, cause, ENOMEM, errno_text(ENOMEM));
    }
    std::size_t got = 0;
    // read may deliver less than asked, so each round continues at got; an interrupted call is
    // repeated. Bytes appended after fstat are not read, which keeps the result within the checked
    // size.
    while (got < out.size()) {
        const ssize_t n = ::read(f.fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved at once, because later library calls may overwrite errno.
            const int number = errno;
            out.clear();
            return refuse(error, cause, number, errno_text(number));
        }
        if (n == 0) break;  // the file shrank while it was read
        got += std::size_t(n);
    }
    // A file that shrank counts as read, with the bytes it gave. An empty file succeeds here too
    // and is refused later by run_decoder.
    out.resize(got);
    return true;
}

SourceInfo probe_picture(const std::uint8_t* data, std::size_t size, const DecodeOptions& options) {
    SourceInfo info;
    decode::Job job = job_for(data, size, options);
    job.header_only = true;
    // Stored before the decoder runs, so a caller learns the detected format even when the header
    // is refused.
    info.format = sniff_picture(data, size);
    if (!run_decoder(job, info.format)) {
        info.cause = job.cause;
        return info;
    }
    info.ok = true;
    // Size as stored, not swapped for a quarter turn: a 4000 x 3000 picture with orientation 6 is
    // reported as 4000 x 3000, with the 6 beside it.
    info.width = std::int32_t(job.full_width);
    info.height = std::int32_t(job.full_height);
    info.bit_depth = job.bit_depth;
    info.bits_per_pixel = job.bits_per_pixel;
    info.alpha = job.alpha;
    info.orientation = job.orientation;
    return info;
}

SourceInfo probe_picture_file(const std::string& path, const DecodeOptions& options) {
    std::vector<std::uint8_t> bytes;
    int error = 0;
    SourceInfo info;
    // The reader writes its reason straight into info.cause. The whole file is read although the
    // header is all that gets decoded, so the input limit applies to probing as well.
    if (!read_picture_file(path, bytes, &error, &info.cause, options.limits)) return info;
    return probe_picture(bytes.data(), bytes.size(), options);
}

ScaledPicture load_picture(const std::string& path, const DecodeOptions& options) {
    std::vector<std::uint8_t> bytes;
    int error = 0;
    ScaledPicture out;
    if (!read_picture_file(path, bytes, &error, &out.cause, options.limits)) return out;
    // The file's bytes are released on return, after the decoding that points into them has ended.
    return decode_picture(bytes.data(), bytes.size(), options);
}

// Null stands for an unreadable file and for undecodable data alike; load_picture also gives the
// cause.
std::shared_ptr<Picture> LoadPicture(const std::string& path) {
    return load_picture(path, DecodeOptions{}).picture;
}

}  // namespace tavrine
