// RotateImg: the source turned by an angle onto a canvas of the background colour.
#include <cmath>

#include "component/failures.hpp"
#include "component/methods.hpp"
#include "effects/effects.hpp"
#include "platform/memory.hpp"

namespace tavrine {

void methods::rotate(ResizeState& st, const steps::Target& to, std::int32_t nAngle,
                 std::int32_t bgColor, std::int16_t autoSize) {
    steps::require_drawable(st);
    Picture& picture = steps::decode_source(st);
    const steps::Size src = steps::measure(picture);

    // The bounding box takes pi as 3.1415926; RotateDC converts with its own factor.
    const double theta = double(nAngle) * 3.1415926 / 180;
    const double c = std::cos(theta), s = std::sin(theta);
    const double W = src.width, H = src.height;
    const steps::Size turned{steps::nearest(std::abs(W * c) + std::abs(H * s)),
                             steps::nearest(std::abs(W * s) + std::abs(H * c))};
    const steps::Size out = autoSize == kTrue ? turned : src;
    steps::require_positive(out);
    steps::require_output_within(st, out);

    if (auto bitmap = gdi::bitmap_of(picture.Handle());
        st.OneShot && bitmap && bitmap->bit_count == 24) {
        // Nothing sees the canvas of a one-call job: it is drawn a band at a time into the
        // encoder, as the fill and the turn below would draw it whole.
        {
            const mEffect::Rotation turn(*bitmap, steps::nearest(out.width / 2.0),
                                         steps::nearest(out.height / 2.0),
                                         std::uint32_t(bgColor), double(nAngle), 1);
            const steps::Owned brush(gdi::CreateSolidBrush(std::uint32_t(bgColor)), false);
            // The source rows that no later band reads go back to the system as the bands
            // move on (they read as zeros after): the picture is never read again.
            const std::uint8_t* low = bitmap->bits;
            const std::uint8_t* high = bitmap->bits + bitmap->byte_size();
            steps::encode_rows(st, out, steps::kLuma2x2, [&](const steps::RowBand& b) {
                gdi::FillRect(b.dc, 0, b.surface_row, out.width,
                              b.surface_row + std::int32_t(b.count), brush.get());
                turn.Draw(b.top, b.step, b.first, b.first + b.count, out.width);
                const auto [first, end] = turn.SourceRowsFrom(b.first + b.count);
                if (first >= end) return;
                low = platform::release_pages(low, bitmap->bits + std::size_t(first) * bitmap->stride);
                high = platform::release_pages_back(
                    bitmap->bits + std::size_t(end) * bitmap->stride, high);
            });
        }
        bitmap.reset();  // the picture goes before the stream's memory
        st.SourcePicture.reset();
        steps::deliver(st, to);
        steps::release(st);
        return;
    }

    // The surface holding the unrotated picture stays as the object's canvas.
    steps::Owned holder = steps::make_surface();
    gdi::SelectObject(holder.get(), picture.Handle());
    const gdi::Handle source_dc = holder.get();
    if (!st.OneShot) steps::set_canvas(st, std::move(holder));

    const steps::Owned canvas = steps::make_blank_surface(out);
    const steps::Owned brush(gdi::CreateSolidBrush(std::uint32_t(bgColor)), false);
    gdi::FillRect(canvas.get(), 0, 0, out.width, out.height, brush.get());

    // Flag 1: source pixels of exactly the background colour let the background show.
    if (!mEffect::RotateDC(canvas.get(), steps::nearest(out.width / 2.0),
                           steps::nearest(out.height / 2.0), source_dc, picture.Handle(),
                           std::uint32_t(bgColor), double(nAngle), 1))
        throw failure::make(failure::kOutOfMemory, "the picture could not be turned");
    // A one-call job never shows the unrotated picture: it goes before the encoder's memory.
    if (st.OneShot) {
        holder.reset();
        st.SourcePicture.reset();
    }

    steps::encode(st, canvas.get(), out, steps::kLuma2x2);
    steps::deliver(st, to);
    steps::release(st);
}

std::int32_t Resize::RotateImg(const std::string& TargetFile, std::int32_t nAngle,
                               std::int32_t bgColor, std::int16_t autoSize) {
    return guarded<std::int32_t>(s_, 0, [&] {
        methods::rotate(s_, {TargetFile}, nAngle, bgColor, autoSize);
        return std::int32_t(1);
    });
}

}  // namespace tavrine
