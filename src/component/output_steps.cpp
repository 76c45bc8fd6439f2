/*
 * Turns the bytes held in a ResizeState into a decoded picture, a canvas and finally an encoded
 * JPEG, one step per function, with the state object carrying the results from step to step. The
 * source is decoded whole, decoded reduced or read as rows. Its size then feeds the size
 * arithmetic, a canvas is put in CanvasDC, and the encoder samples that canvas before a deliver
 * call writes it out. Steps report trouble by throwing, so a later step can rely on what an
 * earlier one stored. Handles made on the way sit in Owned until a state field takes them over,
 * which is what releases them when a step throws. In a one-call job (OneShot) the source bytes are
 * dropped after a successful decode, so the source can be decoded once.
 */
#include "component/output_steps.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "component/failures.hpp"
#include "component/files.hpp"
#include "tavrine/services.hpp"

#include "jpeg/encoder.hpp"
#include "tavrine/jpeg.hpp"

namespace tavrine::steps {

void require_drawable(ResizeState& s) {
    // An object made while the handle table was full has no surface yet.
    if (s.SourceDC == 0 && !s.Released) {
        // A second try at the handle: if the table has room by now the object becomes usable, and
        // if not the error is about handles and not about Free.
        s.SourceDC = gdi::CreateCompatibleDC(0);
        if (s.SourceDC == 0) throw failure::no_handles();
    }
    // Reached with 0 only for a released object, because the block above either fills SourceDC or
    // throws.
    if (s.SourceDC == 0)
        throw failure::make(failure::kObjectNotSet,
                            "the drawing surfaces of this object were released by Free");
}

namespace {

// Why bytes gave no picture: what the load said, or what they hold.
std::string undecodable_cause(std::span<const std::uint8_t> bytes, const std::string& load_cause,
                              const std::string& decode_cause) {
    // The order of the tests decides the message: with no bytes the load's own reason counts, then
    // the decoder's cause, and the first bytes are examined only when the decoder gave none.
    if (bytes.empty()) return load_cause.empty() ? "nothing has been loaded" : load_cause;
    if (!decode_cause.empty()) return decode_cause;
    if (sniff_picture(bytes.data(), bytes.size()) == PictureFormat::None)
        return "not a picture: the bytes start like none of the formats read";
    return "the picture's data cannot be decoded";
}

// A decode turned upright; the memory for the turn is the one failure left.
void upright(ScaledPicture& decoded) {
    // No picture means the decode itself failed. Returning here leaves that to the caller, who has
    // the cause, instead of reporting it as a lack of memory for the turn.
    if (!decoded.picture) return;
    turn_upright(decoded);
    if (!decoded.picture)
        throw failure::make(failure::kOutOfMemory, "the picture cannot be turned upright");
}

// Decodes at full size (0, 0 asks for no reduction) and stores the result in field. A failed
// decode still overwrites field, so the previous picture is gone and field is null when
// FixedFailure is thrown. A failed turn throws earlier and leaves field as it was.
Picture& decode_into(std::shared_ptr<Picture>& field, std::span<const std::uint8_t> bytes,
                     const char* message,
                     const std::string& load_cause, const DecodeOptions& options, bool turn) {
    ScaledPicture decoded = PictureFromBytesReduced(bytes, 0, 0, options);
    if (turn) upright(decoded);
    field = std::move(decoded.picture);
    if (!field) throw FixedFailure{message, undecodable_cause(bytes, load_cause, decoded.cause)};
    return *field;
}

// Filled by position, so the order here has to follow the member order of PictureLimits.
PictureLimits limits_of(const ResizeState& s) {
    return {s.LimitPixels, s.LimitOutputPixels, s.LimitInputBytes, s.LimitScans};
}

}  // namespace

DecodeOptions decode_options(const ResizeState& s) {
    DecodeOptions o;
    o.limits = decode_limits(limits_of(s));
    o.convert_colours = s.ColorConvert != kFalse;
    return o;
}

// Goes through decode_limits like decode_options does, so a file read and a decode apply the same
// figure.
std::uint64_t input_byte_limit(const ResizeState& s) {
    return decode_limits(limits_of(s)).max_input_bytes;
}

void require_output_within(const ResizeState& s, Size size) {
    const std::int64_t set = s.LimitOutputPixels;
    // A setting of 0 or less becomes the largest 64-bit value, which no product below can exceed.
    const std::uint64_t limit = set > 0 ? std::uint64_t(set) : ~std::uint64_t(0);
    // Negative sides count as 0, and two 32-bit sides multiplied in 64 bits cannot wrap. With a
    // limit of 1000000, 1000 x 1000 passes and 1001 x 1000 = 1001000 raises.
    const std::uint64_t pixels = std::uint64_t(std::max(size.width, 0)) *
                                 std::uint64_t(std::max(size.height, 0));
    if (pixels > limit)
        throw failure::make(failure::kOutOfMemory,
                            "the output " + std::to_string(size.width) + " x " +
                                std::to_string(size.height) + " = " + std::to_string(pixels) +
                                " pixels is over the output limit of " + std::to_string(limit) +
                                " pixels");
}

namespace {

// A one-call job drops the source bytes once decoded, and the decoder may drop them sooner.
DecodeOptions source_options(const ResizeState& s) {
    DecodeOptions o = decode_options(s);
    o.discard_input = s.OneShot;
    return o;
}

}  // namespace

Picture& decode_source(ResizeState& s) {
    Picture& picture = decode_into(s.SourcePicture, s.SourceBytes, kBadSourceMessage,
                                   s.SourceCause, source_options(s), s.AutoOrient != kFalse);
    // Swapping with a temporary hands it the storage, which goes at the end of the statement. It
    // comes after the decode because the decode reads these bytes, and a failed one needs them to
    // name its cause.
    if (s.OneShot) FileBytes().swap(s.SourceBytes);
    return picture;
}

Size probe_source(ResizeState& s) {
    if (s.SourceBytes.empty()) {
        Notice("You must pass a non-empty byte array to this function!");
        throw FixedFailure{kBadSourceMessage, undecodable_cause(s.SourceBytes, s.SourceCause, {})};
    }
    const SourceInfo info =
        probe_picture(s.SourceBytes.data(), s.SourceBytes.size(), decode_options(s));
    if (!info.ok)
        throw FixedFailure{kBadSourceMessage,
                           undecodable_cause(s.SourceBytes, s.SourceCause, info.cause)};
    // Orientations 5 to 8 include a quarter turn, so the sides change places: 4000 x 3000 stored
    // with orientation 6 is reported as 3000 x 4000.
    if (s.AutoOrient != kFalse && info.orientation >= 5) return {info.height, info.width};
    return {info.width, info.height};
}

// The mark is never turned, whatever AutoOrient says, and its options leave out the discard_input
// setting that the source gets.
Picture& decode_mark(ResizeState& s) {
    return decode_into(s.MarkPicture, s.MarkBytes, kBadMarkMessage, s.MarkCause,
                       decode_options(s), false);
}

Size measure(const Picture& picture) {
    // Zeroed first, so the result is 0 x 0 when GetObject fills nothing in.
    gdi::BitmapDesc desc{};
    gdi::GetObject(picture.Handle(), &desc);
    return {desc.width, desc.height};
}

// The reference returned points into SourcePicture, so it lasts until that field is replaced or
// release runs.
ReducedSource decode_source_reduced(ResizeState& s, Size least) {
    const DecodeOptions options = source_options(s);
    const bool turn = s.AutoOrient != kFalse;
    // The least size is the upright picture's: across for a quarter turn.
    if (turn && !s.SourceBytes.empty()) {
        // A failed probe is not raised here: the decode below fails on the same bytes and reports
        // the cause.
        const SourceInfo info = probe_picture(s.SourceBytes.data(), s.SourceBytes.size(), options);
        // The decoder works on the stored picture, before the turn. A least of 200 x 0 becomes 0 x
        // 200, since the upright width is the stored height.
        if (info.ok && info.orientation >= 5) std::swap(least.width, least.height);
    }
    ScaledPicture decoded = PictureFromBytesReduced(s.SourceBytes, std::max(least.width, 0),
                                                    std::max(least.height, 0), options);
    if (turn) upright(decoded);
    s.SourcePicture = std::move(decoded.picture);
    if (!s.SourcePicture)
        throw FixedFailure{kBadSourceMessage,
                           undecodable_cause(s.SourceBytes, s.SourceCause, decoded.cause)};
    if (s.OneShot) FileBytes().swap(s.SourceBytes);
    const Size held = measure(*s.SourcePicture);
    // Without reduction the measured bitmap is the full size, already turned. After a reduction
    // the bitmap is smaller than the source, so the decoder's full figures are used.
    const Size full = decoded.scale_denom == 1 ? held
                                               : Size{decoded.full_width, decoded.full_height};
    return {*s.SourcePicture, full, held};
}

bool open_rows(ResizeState& s, JpegRows& rows) {
    // Orientation is asked for only once Open has succeeded. Rows arrive in stored order, so when
    // AutoOrient is on any orientation but 1 has to be decoded whole.
    return rows.Open(s.SourceBytes.data(), s.SourceBytes.size(), source_options(s)) &&
           (s.AutoOrient == kFalse || rows.Orientation() == 1);
}

void read_rows(JpegRows& rows, std::uint8_t* top, std::ptrdiff_t step, std::int64_t count) {
    if (!rows.Read(top, step, count)) throw FixedFailure{kBadSourceMessage, rows.Cause()};
}

void finish_rows(ResizeState& s, JpegRows& rows) {
    if (!rows.Finish()) throw FixedFailure{kBadSourceMessage, rows.Cause()};
    // The rows were opened on the storage of SourceBytes, so it can go only after Finish has read
    // the rest.
    if (s.OneShot) FileBytes().swap(s.SourceBytes);
}

void drain_rows(ResizeState& s, JpegRows& rows) {
    // One row of 3 bytes per pixel, overwritten by each read (step 0, one row at a time): the
    // pixels are discarded, and what counts is whether they decode.
    std::vector<std::uint8_t> row(3 * std::size_t(rows.Width()));
    while (rows.NextRow() < rows.Height()) read_rows(rows, row.data(), 0, 1);
    finish_rows(s, rows);
}

void hold_source(ResizeState& s, const Picture& picture) {
    gdi::SelectObject(s.SourceDC, picture.Handle());
}

// ---------------------------------------------------------------------------------------------
// Size arithmetic

std::int32_t nearest(double x) {
    const double r = std::nearbyint(x);  // the default rounding mode: ties to even
    // Written as a negated range test so that NaN, for which both comparisons are false, raises
    // too. Rounding comes first: 2.5 gives 2 and 3.5 gives 4, while 2147483647.5 rounds up to
    // 2147483648 and raises.
    if (!(r >= double(std::numeric_limits<std::int32_t>::min()) &&
          r <= double(std::numeric_limits<std::int32_t>::max())))
        throw failure::make(failure::kOverflow);
    return std::int32_t(r);
}

float ratio_of(Size src) {
    if (src.height == 0)
        throw failure::make(src.width == 0 ? failure::kOverflow : failure::kDivisionByZero,
                            "the source picture has no height");
    return float(double(src.width) / double(src.height));
}

namespace {

// W / ratio with the division fault of the platform when the ratio is 0.
double over_ratio(double W, float ratio) {
    // The ratio is 0 when the source has height but no width; ratio_of lets that through because
    // only the division here fails on it.
    if (ratio == 0.0f) throw failure::make(failure::kDivisionByZero, "the source has no width");
    return W / double(ratio);
}

// Multiplies in 64 bits so the range test sees the exact product: 50000 x 50000 = 2500000000
// raises instead of wrapping.
std::int32_t checked_product(std::int32_t a, std::int32_t b) {
    const std::int64_t p = std::int64_t(a) * std::int64_t(b);
    if (p < std::numeric_limits<std::int32_t>::min() || p > std::numeric_limits<std::int32_t>::max())
        throw failure::make(failure::kOverflow);
    return std::int32_t(p);
}

}  // namespace

Size spic_size(float W, float h, std::int32_t lngType, Size src) {
    // Computed before the mode is looked at, so a source without height raises in every mode, even
    // those that do not use the ratio.
    const float ratio = ratio_of(src);
    switch (lngType) {
        case kSizeExact: return {nearest(W), nearest(h)};
        // For a 640 x 480 source the ratio is about 1.3333334, so a width of 100 gives 100 /
        // 1.3333334, rounded to 75.
        case kSizeFixedWidth: return {nearest(W), nearest(over_ratio(W, ratio))};
        case kSizeFixedHeight: return {nearest(double(ratio) * double(h)), nearest(h)};
        // Here W and h are factors: 0.5 of a side of 641 is 320.5, which rounds to the even 320.
        case kSizeScale: return {nearest(double(W) * src.width), nearest(double(h) * src.height)};
        default: return {};
    }
}

// Like spic_size but with whole numbers: the sides given pass through unrounded, and the scale
// mode can only multiply, so factors 2 and 3 turn 100 x 50 into 200 x 150.
Size binary_size(std::int32_t W, std::int32_t h, std::int32_t lngType, Size src) {
    const float ratio = ratio_of(src);
    switch (lngType) {
        case kSizeExact: return {W, h};
        case kSizeFixedWidth: return {W, nearest(over_ratio(W, ratio))};
        case kSizeFixedHeight: return {nearest(double(ratio) * double(h)), h};
        case kSizeScale: return {checked_product(W, src.width), checked_product(h, src.height)};
        // An unknown mode gives 0 x 0, which require_positive then rejects when a canvas is made.
        default: return {};
    }
}

void require_positive(Size out) {
    if (out.width < 1 || out.height < 1)
        throw failure::make(failure::kInvalidArgument,
                            "the output size " + std::to_string(out.width) + " x " +
                                std::to_string(out.height) + " is not positive");
}

// ---------------------------------------------------------------------------------------------
// Surfaces and the canvas

Owned& Owned::operator=(Owned&& o) noexcept {
    // Without this test a self-move would release the handle in reset and keep nothing.
    if (this != &o) {
        reset();
        h_ = std::exchange(o.h_, 0);
        surface_ = o.surface_;
    }
    return *this;
}

void Owned::reset() {
    if (h_ == 0) return;
    // The flag given at construction picks the matching delete call, so it has to be right for the
    // handle.
    if (surface_) {
        gdi::DeleteDC(h_);
    } else {
        gdi::DeleteObject(h_);
    }
    // Cleared so that a later reset, the destructor's included, finds nothing to release.
    h_ = 0;
}

Owned make_surface() {
    const gdi::Handle dc = gdi::CreateCompatibleDC(0);
    if (dc == 0) throw failure::make(failure::kOutOfMemory, "a drawing surface cannot be made");
    return Owned(dc, true);
}

namespace {

// Error 7 naming the size when a canvas bitmap could not be made.
Owned canvas_bitmap_or_fail(gdi::Handle bmp, Size size) {
    if (bmp == 0)
        throw failure::make(failure::kOutOfMemory, "a canvas of " + std::to_string(size.width) +
                                                       " x " + std::to_string(size.height) +
                                                       " pixels cannot be made");
    return Owned(bmp, false);
}

}  // namespace

Owned make_resource_bitmap(Size size) {
    require_positive(size);
    return canvas_bitmap_or_fail(gdi::LoadBitmapResource102(size.width, size.height), size);
}

Owned make_blank_bitmap(Size size) {
    require_positive(size);
    gdi::BitmapInfo bmi{};
    bmi.header.width = size.width;
    bmi.header.height = size.height;
    bmi.header.bit_count = 24;
    void* bits = nullptr;
    return canvas_bitmap_or_fail(gdi::CreateDIBSection(0, &bmi, gdi::DIB_RGB_COLORS, &bits),
                                 size);
}

Owned make_blank_surface(Size size) {
    // This handle is deleted on return; the caller gets the surface alone and has no bitmap handle
    // to release.
    const Owned bitmap = make_blank_bitmap(size);
    Owned surface = make_surface();
    gdi::SelectObject(surface.get(), bitmap.get());
    return surface;
}

namespace {

// Stores a handle in a state field, releasing what the field held.
void replace_field(std::uint32_t& field, Owned value, bool is_surface) {
    // Takes over the old handle and releases it on return, after the field already holds the new
    // one. A field of 0 releases nothing.
    Owned old(field, is_surface);
    field = value.release();
}

}  // namespace

gdi::Handle make_canvas(ResizeState& s, Size size, CanvasField field, bool covered) {
    require_positive(size);
    require_output_within(s, size);
    // Both handles stay in Owned until everything that can throw is done, so a failure here frees
    // them and leaves the object's fields alone.
    Owned bitmap = covered ? make_blank_bitmap(size) : make_resource_bitmap(size);
    Owned surface = make_surface();
    gdi::SelectObject(surface.get(), bitmap.get());
    replace_field(field == CanvasField::Output ? s.OutputBitmap : s.CanvasBitmap,
                  std::move(bitmap), false);
    set_canvas(s, std::move(surface));
    // The handle stays owned by the state: callers must not delete it, and it ends with the next
    // set_canvas.
    return s.CanvasDC;
}

void set_canvas(ResizeState& s, Owned surface) {
    replace_field(s.CanvasDC, std::move(surface), true);
}

void copy_source_to_canvas(ResizeState& s, const Picture& source, Size size) {
    require_output_within(s, size);
    hold_source(s, source);
    // Where no one sees SourceDC again, the copy would only double the picture.
    if (s.OneShot && share_source_as_canvas(s, source, size, size)) {
        // share_source_as_canvas leaves the surface on HALFTONE for the thumbnails. The copy below
        // would hand over a fresh surface, so the mode is put back to make later drawing come out
        // the same either way.
        gdi::SetStretchBltMode(s.CanvasDC, gdi::BLACKONWHITE);  // a new surface's mode
        return;
    }
    Owned canvas = make_blank_surface(size);
    gdi::BitBlt(canvas.get(), 0, 0, size.width, size.height, s.SourceDC, 0, 0, gdi::SRCCOPY);
    set_canvas(s, std::move(canvas));
}

std::uint8_t opacity_of(std::int32_t percent, const char* what) {
    // 40 gives 102 and 100 gives 255; 101 gives 257.55, rounded to 258, and raises, as does -1. A
    // percentage so large that the product leaves the 32-bit range raises inside nearest, without
    // the name in `what`.
    const std::int32_t o = nearest(double(percent) * 2.55);
    if (o < 0 || o > 255)
        throw failure::make(failure::kOverflow, std::string("the ") + what + " " +
                                                    std::to_string(percent) +
                                                    " is not within 0..100");
    return std::uint8_t(o);
}

bool share_source_as_canvas(ResizeState& s, const Picture& picture, Size held, Size out) {
    if (!(held == out)) return false;
    const auto bitmap = gdi::bitmap_of(picture.Handle());
    // The picture can stand in for the canvas only if it already has the canvas's form: 24 bits,
    // no alpha and exactly the output size.
    if (!bitmap || bitmap->bit_count != 24 || !bitmap->alpha.empty() ||
        bitmap->width != out.width || bitmap->height != out.height)
        return false;
    // A second handle to the same bitmap, so that OutputBitmap can be released without touching
    // the picture's own handle.
    const gdi::Handle handle = gdi::register_object(bitmap);
    // No free handle is not an error here: nothing has been stored yet, and the caller can fall
    // back to an ordinary canvas.
    if (handle == 0) return false;
    Owned own(handle, false);
    Owned surface = make_surface();
    gdi::SelectObject(surface.get(), handle);
    // The mode stretch_source would have left on the canvas, so the state looks the same whichever
    // way was taken.
    gdi::SetStretchBltMode(surface.get(), gdi::HALFTONE);
    replace_field(s.OutputBitmap, std::move(own), false);
    set_canvas(s, std::move(surface));
    return true;
}

void stretch_source(ResizeState& s, Size held, Size out) {
    // Set before the stretch because StretchBlt goes by the mode of the destination surface. The
    // source rectangle is `held`, not the full size, since SourceDC may hold a reduced decode.
    gdi::SetStretchBltMode(s.CanvasDC, gdi::HALFTONE);
    gdi::StretchBlt(s.CanvasDC, 0, 0, out.width, out.height, s.SourceDC, 0, 0, held.width,
                    held.height, gdi::SRCCOPY);
}

// ---------------------------------------------------------------------------------------------
// Encode, deliver, release

namespace {

// Replaces the previous encoder. The reference returned belongs to s.Encoder and ends with it.
cJpeg::Impl& new_encoder(ResizeState& s, Factors f, bool yield) {
    s.Encoder = std::make_shared<cJpeg>();
    s.Encoder->Quality(s.Quality);
    if (yield) Yield();
    s.Encoder->SetSamplingFrequencies(f.h1, f.v1, f.h2, f.v2, f.h3, f.v3);
    return impl_of(*s.Encoder);
}

void require_sampled(std::int32_t result, Size size) {
    if (result != 0)
        throw failure::make(failure::kOutOfMemory, "the encoder cannot sample " +
                                                       std::to_string(size.width) + " x " +
                                                       std::to_string(size.height) + " pixels");
}

}  // namespace

void encode(ResizeState& s, gdi::Handle surface, Size size, Factors f, bool yield) {
    // The canvas stays as it is until the save: the encoder may keep its blocks packed.
    require_sampled(new_encoder(s, f, yield).SamplePacked(surface, size.width, size.height), size);
}

void encode_rows(ResizeState& s, Size size, Factors f, const cJpeg::Impl::RowSource& rows) {
    require_sampled(new_encoder(s, f, false).SampleRows(size.width, size.height, rows), size);
}

void deliver_file(ResizeState& s, const std::string& path) {
    TempBeside temp(path);
    for (int attempt = 0;; ++attempt) {
        // Cleared before the save and copied right after it, so the value belongs to SaveFile and
        // later calls cannot change it.
        errno = 0;
        const std::int32_t r = s.Encoder->SaveFile(temp.path());
        const int err = errno;
        if (r == 0) break;
        if (r == 2) {  // a stray file took the fresh name
            temp.renew();
            // Attempts 0 to 7 may try again under the renewed name, so there are at most nine
            // saves before a taken name counts as a failure.
            if (attempt < 8) continue;
        }
        // SaveFile does not say whether the stream or the file failed: assembling the stream
        // once more raises the encoder's own failure if it was the stream.
        s.Encoder->SaveBinary();
        // The error number is passed on only for result 3; for other results it is 0, as errno is
        // not taken as the reason.
        throw temp.write_failure(r == 3 ? err : 0);
    }
    // Reached only after a complete save, so the target is not replaced by a partial file.
    temp.commit();
}

Bytes deliver_bytes(ResizeState& s) { return s.Encoder->SaveBinary(); }

void deliver(ResizeState& s, const Target& to) {
    // A bytes target wins over path, which is then ignored; `binary` matters only in this branch.
    if (to.bytes) {
        *to.bytes = to.binary ? deliver_bytes(s) : s.Encoder->SaveStream();
    } else {
        deliver_file(s, to.path);
    }
}

// The canvas, its bitmap and SourceDC are not released here and stay with the state.
void release(ResizeState& s) {
    s.Encoder.reset();
    s.SourcePicture.reset();
    s.MarkPicture.reset();
}

}  // namespace tavrine::steps
