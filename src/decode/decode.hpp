// Picture decoding beyond DecodePicture, for the component and the command: which format a
// byte string holds, reading a picture file, limits, causes, the header-only probe, EXIF
// orientation and JPEG decoding reduced in the DCT for thumbnails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tavrine/picture.hpp"

namespace tavrine {

enum class PictureFormat { None, Jpeg, Png, Gif, Bmp, Webp, Heif, Avif, Tiff };

// By signature only; None when the bytes start like none of the formats.
PictureFormat sniff_picture(const std::uint8_t* data, std::size_t size);
// "jpeg", "png", "gif", "bmp", "webp", "heif", "avif", "tiff" (Picture::Format's names); ""
// for None.
const char* picture_format_name(PictureFormat f);

// What a decode may cost. A picture over a limit is refused before its bitmap is made.
struct DecodeLimits {
    std::uint64_t max_pixels = 268402689;         // width x height of the picture (16383^2)
    std::uint64_t max_input_bytes = 256ull << 20;  // bytes of the file or byte string
    std::int32_t max_scans = 100;                  // scans of a progressive JPEG
};

// The host's PictureLimits (0 or less: none) as the decoders take them.
DecodeLimits decode_limits(const PictureLimits& limits);

struct DecodeOptions {
    DecodeLimits limits;
    // An embedded ICC profile turns the pixels into sRGB; off keeps the numbers as stored.
    bool convert_colours = true;
    // The caller drops the bytes after the decode, so the pages of them already read may go
    // back to the system meanwhile (an uncompressed BMP's rows): the picture and its file
    // are then never held whole at once. The bytes must be the caller's own memory.
    bool discard_input = false;
};

// The whole file at path into out. False with errno in *error and a readable *cause (when
// given) when it cannot be read: no such file, not a regular file (refused without waiting on
// a FIFO or device), not readable, or over limits.max_input_bytes (refused before reading).
bool read_picture_file(const std::string& path, std::vector<std::uint8_t>& out, int* error,
                       std::string* cause = nullptr, const DecodeLimits& limits = {});

struct ScaledPicture {
    std::shared_ptr<Picture> picture;  // null when the bytes cannot be decoded
    int scale_denom = 1;               // the picture is 1 / scale_denom of the full size
    std::int32_t full_width = 0;       // the full size, as the file declares it
    std::int32_t full_height = 0;
    std::string cause;                 // why picture is null ("" when it is not)
};

// Decodes like DecodePicture, but a JPEG at the largest reduction of 1/2, 1/4 or 1/8 that
// still leaves at least 2 * min_width x 2 * min_height (a minimum of 0 does not constrain).
// Other formats always decode at full size.
ScaledPicture DecodePictureScaled(const std::uint8_t* data, std::size_t size, int min_width,
                                  int min_height);
// The same under the given limits and colour handling; cause says why a picture is refused.
ScaledPicture DecodePictureScaled(const std::uint8_t* data, std::size_t size, int min_width,
                                  int min_height, const DecodeOptions& options);
// Full-size decode under options: the picture, or null and the cause.
ScaledPicture decode_picture(const std::uint8_t* data, std::size_t size,
                             const DecodeOptions& options);
// read_picture_file, then decode_picture.
ScaledPicture load_picture(const std::string& path, const DecodeOptions& options);

// What the header says, found without decoding the pixels (the limits and the check that the
// coded data can back the size are applied as for a decode).
struct SourceInfo {
    bool ok = false;
    std::string cause;  // why ok is false
    PictureFormat format = PictureFormat::None;
    std::int32_t width = 0, height = 0;  // as stored (before any orientation is applied)
    int bit_depth = 0;       // bits per sample in the file (1 to 16; a palette's index bits)
    int bits_per_pixel = 0;  // of the bitmap a decode makes (24 unless a BMP keeps its own)
    bool alpha = false;      // the file carries transparency
    int orientation = 1;     // EXIF orientation, 1 to 8
};
SourceInfo probe_picture(const std::uint8_t* data, std::size_t size,
                         const DecodeOptions& options = {});
SourceInfo probe_picture_file(const std::string& path, const DecodeOptions& options = {});

// A JPEG decoded at full size a few rows at a time, top to bottom, for a pipeline that never
// holds the whole picture: the rows are those a whole decode under the same options gives
// (an embedded profile is applied row by row). Greyscale, YCbCr and RGB files only.
class JpegRows {
public:
    JpegRows();
    ~JpegRows();
    JpegRows(const JpegRows&) = delete;
    JpegRows& operator=(const JpegRows&) = delete;

    // Reads the header and starts the decode. False for anything else than a streamable JPEG
    // that passes the checks of a whole decode (the caller decodes whole, which says why).
    // The bytes must stay until the decode is done.
    bool Open(const std::uint8_t* data, std::size_t size, const DecodeOptions& options);
    std::int32_t Width() const;
    std::int32_t Height() const;
    int Orientation() const;  // EXIF, 1 to 8
    std::int32_t NextRow() const;  // the row the next Read starts at
    // The next count rows, row k at top + k * step. False with Cause() when the data fails,
    // the cause a whole decode gives.
    bool Read(std::uint8_t* top, std::ptrdiff_t step, std::int64_t count);
    // After the last row: the data up to its end, as a whole decode reads it.
    bool Finish();
    const std::string& Cause() const { return cause_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    std::string cause_;
};

// An uncompressed 24- or 32-bit BMP without bit fields read a few rows at a time, top to
// bottom, from bytes or a file, for a pipeline that holds neither whole: the rows are the whole
// decode's under the same options, as 24-bit BGR.
class BmpRows {
public:
    // Up to n bytes at offset into to; fewer only where the data ends. May throw.
    using ReadAt = std::function<std::size_t(std::uint64_t offset, std::uint8_t* to, std::size_t n)>;

    // Reads the headers of size bytes of data. False for anything but such a BMP that passes
    // the checks of a whole decode (the caller decodes whole, which says why).
    bool Open(std::uint64_t size, ReadAt read, const DecodeOptions& options);
    bool Open(const std::uint8_t* data, std::size_t size, const DecodeOptions& options);
    std::int32_t Width() const { return std::int32_t(width_); }
    std::int32_t Height() const { return std::int32_t(height_); }
    std::int32_t NextRow() const { return std::int32_t(next_); }
    // The next count rows, row k at top + k * step. False with Cause() when the data ends
    // before them (a file cut short since Open), the cause a whole decode gives.
    bool Read(std::uint8_t* top, std::ptrdiff_t step, std::int64_t count);
    const std::string& Cause() const { return cause_; }

private:
    ReadAt read_;
    std::uint64_t pixels_at_ = 0, stride_ = 0;
    std::int64_t width_ = 0, height_ = 0, next_ = 0;
    int bytes_per_pixel_ = 0;
    bool top_down_ = false;
    std::vector<std::uint8_t> staging_;
    std::string cause_;
};

// The picture turned upright by its Orientation(): a new picture of orientation 1 (the same
// one when it is 1 already), null when the memory cannot be had. Keeps the bit depth, colour
// table and alpha plane; 5 to 8 swap width and height.
std::shared_ptr<Picture> turn_upright(const std::shared_ptr<Picture>& picture);
// The same for a decode result: full_width and full_height are swapped along.
void turn_upright(ScaledPicture& scaled);

}  // namespace tavrine
