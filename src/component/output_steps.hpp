// The output steps that every drawing method of Resize runs through: decode, measure, size,
// canvas, draw, encode, deliver, release. One shared piece; a method supplies only its drawing
// and its encoder settings.
//
// A method body runs inside guarded, so every step may raise (Error, FixedFailure) and
// the convention turns that into ErrorText and the failure value. A typical body:
//
//     return guarded<std::int32_t>(s_, 0, [&] {
//         steps::require_drawable(s_);                     // fails cleanly after Free
//         Picture& pic = steps::decode_source(s_);         // the fixed message if none
//         steps::Size src = steps::measure(pic);
//         steps::hold_source(s_, pic);                     // into SourceDC
//         steps::Size out = ...;                           // spic_size, binary_size
//         gdi::Handle dc = steps::make_canvas(s_, out, steps::CanvasField::Canvas);
//         ... draw on dc ...                               // the method's own
//         steps::encode(s_, dc, out, steps::kLuma2x2);
//         steps::deliver_file(s_, TargetFile);             // encoded, then put in place
//         steps::release(s_);
//         return std::int32_t(1);
//     });
//
// Temporary surfaces and bitmaps go in steps::Owned so they are released on failure too.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "decode/decode.hpp"
#include "jpeg/encoder.hpp"
#include "platform/gdi.hpp"
#include "component/resize_state.hpp"

namespace tavrine::steps {

struct Size {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const Size&) const = default;
};

// Sampling factors H1, V1, H2, V2, H3, V3.
struct Factors {
    std::int16_t h1, v1, h2, v2, h3, v3;
};
inline constexpr Factors kLuma2x2{2, 2, 1, 1, 1, 1};  // OutputSpic, CropImage, RotateImg
inline constexpr Factors kAll2x2{2, 2, 2, 2, 2, 2};   // AddTxtMark
inline constexpr Factors kAll4x4{4, 4, 4, 4, 4, 4};   // OutputBinary, AddImgMark, SaveMulImgMark

// A drawing method called after Free: the object has no SourceDC. Raises a clear Error so that
// no released surface is touched.
void require_drawable(ResizeState& s);

// How the object's pictures are decoded: its limits (LimitPixels, LimitInputBytes,
// LimitScans) and colour conversion.
DecodeOptions decode_options(const ResizeState& s);
// LimitInputBytes for a file read (no limit for 0 or less).
std::uint64_t input_byte_limit(const ResizeState& s);
// Error 7 naming the figures when an output or canvas of size is over LimitOutputPixels.
void require_output_within(const ResizeState& s, Size size);

// Decode: SourcePicture := PictureFromBytes(SourceBytes) under decode_options(s);
// FixedFailure(kBadSourceMessage) with the decoder's cause if none. With AutoOrient the
// picture is turned upright first.
Picture& decode_source(ResizeState& s);
// The source's size from its header alone (upright with AutoOrient), the pixels not decoded;
// the same failures as decode_source, the notice for nothing loaded included.
Size probe_source(ResizeState& s);
// The same for the mark: MarkPicture from MarkBytes, FixedFailure(kBadMarkMessage) if none.
Picture& decode_mark(ResizeState& s);

// Measure: the pixel size of the picture's bitmap (0 x 0 for one that is not a bitmap).
Size measure(const Picture& picture);

// Decode and measure for a method that only reduces the whole source (the thumbnails). The picture is
// decoded as small as keeps twice `least` (Size{} for no reduction; a side of 0 or less does not
// constrain); `full` is the source's own size, which the size arithmetic goes by, and `held`
// the size of the bitmap to stretch from. FixedFailure(kBadSourceMessage) if nothing decodes.
struct ReducedSource {
    Picture& picture;
    Size full;
    Size held;
};
ReducedSource decode_source_reduced(ResizeState& s, Size least);

// Hold: selects the picture's bitmap into SourceDC.
void hold_source(ResizeState& s, const Picture& picture);

// Size arithmetic. nearest: ties to even, Error 6 outside the 32-bit range (NaN included).
std::int32_t nearest(double x);
// srcW / srcH in double, stored in single precision; 0 / 0 is Error 6, x / 0 Error 11.
float ratio_of(Size src);
// Output sizes of the four size modes (0 exact, 1 fixed width, 2 fixed height, 3 factors;
// any other mode 0 x 0). OutputSpic takes Single W and h, OutputBinary Long ones.
Size spic_size(float W, float h, std::int32_t lngType, Size src);
Size binary_size(std::int32_t W, std::int32_t h, std::int32_t lngType, Size src);
// Error 5 unless both sides are at least 1.
void require_positive(Size out);

// A surface or GDI object made within a call and released at the end of it, on failure too.
class Owned {
public:
    Owned() = default;
    Owned(gdi::Handle h, bool is_surface) : h_(h), surface_(is_surface) {}
    ~Owned() { reset(); }
    Owned(Owned&& o) noexcept : h_(std::exchange(o.h_, 0)), surface_(o.surface_) {}
    Owned& operator=(Owned&& o) noexcept;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    gdi::Handle get() const { return h_; }
    gdi::Handle release() { return std::exchange(h_, 0); }  // the caller owns it now
    void reset();

private:
    gdi::Handle h_ = 0;
    bool surface_ = false;
};

// A new memory surface compatible with the display; Error 7 if it cannot be made.
Owned make_surface();
// A 24-bit device-independent bitmap of the given size from the "#102" resource; Error 5 for a
// size that is not positive, Error 7 if it cannot be made.
Owned make_resource_bitmap(Size size);
// A blank 24-bit bitmap, for the methods whose drawing covers all of the canvas (no chart is
// stretched only to be painted over); the same errors.
Owned make_blank_bitmap(Size size);
// A new surface holding a blank bitmap of the given size. The surface alone keeps the bitmap,
// as it keeps a decoded picture's: releasing the surface releases both.
Owned make_blank_surface(Size size);

// Where the canvas bitmap of a method is kept: OutputBitmap (OutputSpic, OutputBinary) or
// CanvasBitmap (CropImage, AddTxtMark).
enum class CanvasField { Output, Canvas };

// Canvas: a "#102" bitmap of the given size on a new surface, stored as the object's canvas
// (CanvasDC and the chosen bitmap field; what they held before is released). Returns CanvasDC.
// Raises before touching the old canvas when the size is not positive or it cannot be made.
// With `covered` (the draw step writes every pixel, as the whole-source stretch does) the
// bitmap is a blank one: the chart would only be painted over.
gdi::Handle make_canvas(ResizeState& s, Size size, CanvasField field, bool covered = false);
// Stores a surface as the object's canvas (CanvasDC), releasing the one held before.
void set_canvas(ResizeState& s, Owned surface);

// The canvas of the marks: a 24-bit copy of the source (selected into SourceDC on the way) as the
// object's canvas, so that composited colours are never reduced to a picture's colour table.
void copy_source_to_canvas(ResizeState& s, const Picture& source, Size size);

// A per-cent opacity as the effects take it, nearest(percent x 2.55); Error 6 naming `what`
// ("text opacity") when that does not fit 0..255.
std::uint8_t opacity_of(std::int32_t percent, const char* what);

// O6 and O7 of the thumbnails when the output has the picture's own size and the picture is a
// plain 24-bit bitmap: the stretch would copy every pixel as it is, so the canvas (OutputBitmap,
// a handle of its own) holds the picture's bitmap itself instead of a copy. Nothing draws on
// either afterwards. False, with nothing changed, when that does not apply.
bool share_source_as_canvas(ResizeState& s, const Picture& picture, Size held, Size out);

// Draw for the thumbnails: halftone stretch of the whole source (in SourceDC, `held` pixels) onto the whole canvas.
void stretch_source(ResizeState& s, Size held, Size out);

// Encode: Encoder := a new cJpeg with the object's Quality (a yield after it when asked), the given
// factors, and SampleHDC(surface, size, from 0, 0).
void encode(ResizeState& s, gdi::Handle surface, Size size, Factors f, bool yield = false);

// Encode for a canvas that is never whole (a one-call job's, which nothing reads afterwards):
// `rows` draws the canvas a band of rows at a time into the encoder's window, and the JPEG is
// the one encode() writes for the whole canvas drawn the same way.
using RowBand = cJpeg::Impl::RowBand;
void encode_rows(ResizeState& s, Size size, Factors f, const cJpeg::Impl::RowSource& rows);

// The source of a one-call job as rows (JpegRows::Open under decode_options): false when the
// rows would not be the pixels decode_source gives (not a JPEG read row by row, or one that
// AutoOrient would turn), and then nothing is read.
bool open_rows(ResizeState& s, JpegRows& rows);
// The next count rows into top, step apart; FixedFailure(kBadSourceMessage) with the decoder's
// cause when they do not decode, as decode_source fails for the same bytes.
void read_rows(JpegRows& rows, std::uint8_t* top, std::ptrdiff_t step, std::int64_t count);
// After the last row: the rest of the data read as a whole decode reads it (the same failure),
// then the source bytes go.
void finish_rows(ResizeState& s, JpegRows& rows);
// Decodes the rows left, for before_rows.
void drain_rows(ResizeState& s, JpegRows& rows);
// Runs setup, which a method decoding whole runs after the decode: when it fails, the rest of
// the picture is decoded first, so that a picture that does not decode fails as it would there.
template <class Setup>
auto before_rows(ResizeState& s, JpegRows& rows, Setup&& setup) {
    try {
        return setup();
    } catch (...) {
        drain_rows(s, rows);
        throw;
    }
}

// Where a method's JPEG goes: the file at path (the members), or into *bytes: the encoder's
// SaveBinary (OutputBinary) or, for the one-call jobs, the stream the file would hold.
struct Target {
    std::string path;
    Bytes* bytes = nullptr;
    bool binary = false;
};

// Deliver to the target.
void deliver(ResizeState& s, const Target& to);

// Deliver to a file: the encoder writes beside path, then the file is renamed over path, so the old
// file survives any failure and a read-only target is still replaced. A target that cannot be
// written raises a file Error (no file is left behind).
void deliver_file(ResizeState& s, const std::string& path);
// Deliver as bytes: the encoder's SaveBinary.
Bytes deliver_bytes(ResizeState& s);

// Release: Encoder and the decoded pictures := none.
void release(ResizeState& s);

}  // namespace tavrine::steps
