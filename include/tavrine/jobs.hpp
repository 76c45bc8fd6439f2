// One call per job: a whole thumbnail, crop, rotation, text stamp or marking in one function,
// from a file or from bytes to JPEG bytes or a file. For web services and other shared use.
//
// Each call makes its own Resize and runs that method's output steps, so the JPEG is the one
// the method writes for the same arguments, and any number of threads may call at once (a
// Resize object itself is for one thread at a time: load-then-output is a sequence). A call
// shows no notice and calls no yield handler. A failure raises tavrine::Error: the method's
// number and text, and the cause (no such file, not a picture, truncated, size refused ...).
//
//     tavrine::Bytes jpeg = tavrine::Thumbnail(upload, {.width = 320, .height = 320,
//                                                       .fit = tavrine::Fit::Inside,
//                                                       .enlarge = false});
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavrine/error.hpp"
#include "tavrine/picture.hpp"
#include "tavrine/variant.hpp"

namespace tavrine {

// A picture given by file name or as bytes in memory. The bytes are not copied: they must stay
// alive until the call returns.
class Source {
public:
    Source(const char* path) : path_(path) {}
    Source(std::string path) : path_(std::move(path)) {}
    Source(std::span<const std::uint8_t> bytes) : bytes_(bytes), in_memory_(true) {}
    Source(const Bytes& bytes) : Source(std::span<const std::uint8_t>(bytes)) {}

    bool InMemory() const { return in_memory_; }
    const std::string& Path() const { return path_; }
    std::span<const std::uint8_t> Data() const { return bytes_; }

private:
    std::string path_;
    std::span<const std::uint8_t> bytes_;
    bool in_memory_ = false;
};

// How a thumbnail's size follows from width and height. The first four are OutputSpic's size
// modes 0 to 3.
enum class Fit {
    Exact = 0,   // width x height
    Width = 1,   // the width; the height that keeps the proportions
    Height = 2,  // the height; the width likewise
    Scale = 3,   // width and height are factors (0.5 halves each side)
    Inside = 4,  // as large as fits inside width x height, proportions kept (a side of 0 is free)
};

// Colours are 0x00BBGGRR (red in the low byte), as on Resize's methods. Every job has
// quality (1..100; 0 is the encoder's default), auto_orient (turn the source upright by its
// orientation tag before anything else; the output carries no tag) and convert_colours (an
// embedded colour profile converts the pixels to sRGB), and limits (a source or mark beyond
// them, or an output over limits.OutputPixels, is refused before it is decoded or made).

struct ThumbnailOptions {
    float width = 200;
    float height = 0;
    Fit fit = Fit::Width;
    bool enlarge = true;  // false: never larger than the source (proportions kept)
    std::int32_t quality = 0;
    bool auto_orient = true;
    bool convert_colours = true;
    PictureLimits limits{};
};

struct CropOptions {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;  // the rectangle's and the output's size: required
    std::int32_t height = 0;
    std::int32_t quality = 0;
    bool auto_orient = true;
    bool convert_colours = true;
    PictureLimits limits{};
};

struct RotateOptions {
    std::int32_t angle = 0;  // degrees, clockwise
    std::uint32_t background = 0xFFFFFF;
    bool keep_size = false;  // false: the bounding box of the turned picture
    std::int32_t quality = 0;
    bool auto_orient = true;
    bool convert_colours = true;
    PictureLimits limits{};
};

struct TextOptions {
    std::string text;  // UTF-8, one line: required
    std::int32_t x = 10;
    std::int32_t y = 10;
    std::uint32_t color = 0xFFFFFF;
    std::int32_t opacity = 100;  // per cent, text and shade over the picture
    std::string font{};          // "" is the default face
    std::int32_t size = 0;       // characters 4 x size pixels high; 0 the face's own
    std::int32_t width = 0;      // average character width 4 x width pixels; 0 the face's own
    std::int32_t rotate = 0;     // degrees counter-clockwise
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    std::optional<std::uint32_t> outline{};  // outline colour; none draws no outline
    std::int16_t outline_width = 1;
    std::uint32_t shade = 0x000000;
    std::int32_t shade_opacity = 100;
    std::int32_t shade_angle = 45;  // degrees clockwise from the right
    std::int32_t shade_distance = 0;
    std::int32_t shade_blur = 0;  // extra shade passes
    std::int32_t quality = 0;
    bool auto_orient = true;
    bool convert_colours = true;
    PictureLimits limits{};
};

struct MarkLayer {
    Source picture;
    std::int32_t x = 0;  // left edge, pixels from the picture's left (may be negative)
    std::int32_t y = 0;  // top edge
    std::optional<std::uint32_t> key{};  // mark pixels of this colour are left out
    std::int32_t opacity = 100;  // per cent
};

struct MarkOptions {
    std::vector<MarkLayer> marks{};  // laid in order, later over earlier: at least one
    std::int32_t quality = 0;
    bool auto_orient = true;
    bool convert_colours = true;
    PictureLimits limits{};
};

// Each returns the JPEG; with an output file name it writes the JPEG there instead (complete
// or not at all).
Bytes Thumbnail(const Source& source, const ThumbnailOptions& options = {});
void Thumbnail(const Source& source, const ThumbnailOptions& options, const std::string& output);
Bytes Crop(const Source& source, const CropOptions& options);
void Crop(const Source& source, const CropOptions& options, const std::string& output);
Bytes Rotate(const Source& source, const RotateOptions& options);
void Rotate(const Source& source, const RotateOptions& options, const std::string& output);
Bytes StampText(const Source& source, const TextOptions& options);
void StampText(const Source& source, const TextOptions& options, const std::string& output);
Bytes Mark(const Source& source, const MarkOptions& options);
void Mark(const Source& source, const MarkOptions& options, const std::string& output);

// What a picture's header says, read without decoding its pixels (the decoders' limits and
// plausibility checks apply as for a decode).
struct PictureInfo {
    std::string format;                  // "jpeg", "png", "gif", "bmp", "webp", "heif", ...
    std::int32_t width = 0, height = 0;  // as stored, before any orientation is applied
    int bit_depth = 0;                   // bits per sample in the file
    int bits_per_pixel = 0;              // of the bitmap a decode makes
    bool alpha = false;                  // the file carries transparency
    int orientation = 1;                 // EXIF orientation 1 to 8 (5 to 8 swap the sides)
};
// Raises Error: the file's (53 no such file ...), or 481 with the cause for what is no picture.
PictureInfo Probe(const Source& source, const PictureLimits& limits = {});

// 0x00BBGGRR for "#rgb", "#rrggbb" (the '#' may be left out) or a CSS colour name ("navy",
// "rebeccapurple"; any case); nothing for other text.
std::optional<std::uint32_t> ParseColor(std::string_view text);

}  // namespace tavrine
