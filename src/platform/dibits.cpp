// DIB transfer: reading a bitmap's scan lines in a caller's layout and writing such scan
// lines onto a surface.
#include <algorithm>
#include <cstring>
#include <limits>

#include "pixels.hpp"

namespace tavrine::gdi {

namespace {

// Row size of a caller's DIB, or 0 when the header cannot describe a buffer we may address.
std::uint64_t dib_stride(const BitmapInfoHeader& h) {
    if (h.width <= 0 || h.height == 0 || h.height == std::numeric_limits<std::int32_t>::min())
        return 0;
    const std::uint64_t stride = (std::uint64_t(h.width) * h.bit_count + 31) / 32 * 4;
    const std::uint64_t rows = std::uint64_t(h.height < 0 ? -std::int64_t(h.height) : h.height);
    if (stride == 0 || stride * rows > kMaxBitmapBytes) return 0;
    return stride;
}

void describe(const Bitmap& b, BitmapInfo* bmi) {
    BitmapInfoHeader& h = bmi->header;
    h.size = 40;
    h.width = b.width;
    h.height = b.height;
    h.planes = 1;
    h.bit_count = b.bit_count;
    h.size_image = std::uint32_t(std::min<std::size_t>(b.byte_size(), 0xFFFFFFFFu));
    h.x_pels_per_meter = h.y_pels_per_meter = 0;
    h.clr_used = h.clr_important = 0;
    h.compression = BI_RGB;
    if (b.bit_count <= 8) {
        std::copy(b.palette.begin(), b.palette.end(), bmi->colors);
    } else if ((b.bit_count == 16 &&
                !(b.red_mask == 0x7C00 && b.green_mask == 0x03E0 && b.blue_mask == 0x1F)) ||
               (b.bit_count == 32 &&
                !(b.red_mask == 0xFF0000 && b.green_mask == 0xFF00 && b.blue_mask == 0xFF))) {
        h.compression = BI_BITFIELDS;
        const std::uint32_t m[3] = {b.red_mask, b.green_mask, b.blue_mask};
        std::memcpy(bmi->colors, m, sizeof m);
    }
}

// The caller's buffer as rows counted from the top of the lines it holds: scan line k of a
// bottom-up DIB is memory row k (the bottom row first); of a top-down one, row k from the top.
px::Plane dib_plane(const px::Format& fmt, void* bits, std::uint64_t stride, bool top_down,
                    std::int64_t width, std::int64_t lines) {
    px::Plane p;
    p.fmt = fmt;
    p.width = width;
    p.height = lines;
    auto* base = static_cast<std::uint8_t*>(bits);
    if (top_down) {
        p.base = base;
        p.step = std::ptrdiff_t(stride);
    } else {
        p.base = base + std::size_t(stride) * std::size_t(lines - 1);
        p.step = -std::ptrdiff_t(stride);
    }
    return p;
}

}  // namespace

int GetDIBits(Handle dc, Handle bitmap, std::uint32_t start, std::uint32_t lines, void* bits,
              BitmapInfo* bmi, std::uint32_t usage) {
    auto s = surface_of(dc);
    auto b = bitmap_of(bitmap);
    if (!s || !b || !bmi || usage != DIB_RGB_COLORS) return 0;
    if (!bits) {
        describe(*b, bmi);
        return b->height;
    }
    BitmapInfoHeader& h = bmi->header;
    const std::uint64_t stride = dib_stride(h);
    if (stride == 0) return 0;
    const bool top_down = h.height < 0;
    const std::int64_t dib_h = top_down ? -std::int64_t(h.height) : h.height;
    // Same depth with a colour table: the caller gets the bitmap's table and its indices.
    if (h.compression == BI_RGB && h.bit_count <= 8 && h.bit_count == b->bit_count) {
        std::copy(b->palette.begin(), b->palette.end(), bmi->colors);
        h.clr_used = 0;
    }
    const px::Format fmt = px::format_of(*bmi);
    if (fmt.bits == 0) return 0;
    const std::int64_t first = start;
    const std::int64_t last =
        std::min({std::int64_t(start) + lines, std::int64_t(b->height), dib_h});
    if (last <= first) return 0;
    const std::int64_t n = last - first;
    const std::int64_t w = std::min<std::int64_t>(h.width, b->width);
    px::Plane out = dib_plane(fmt, bits, stride, top_down, h.width, n);
    // Unwritten bytes (padding, columns past the bitmap) read as zero.
    const std::size_t used = std::size_t(w * fmt.bits / 8);
    for (std::int64_t i = 0; i < n; ++i)
        std::memset(out.row(i) + used, 0, std::size_t(stride) - used);
    // Output row i holds scan line first + i (bottom-up) or first + n - 1 - i (top-down)...
    // expressed as bitmap rows from the top.
    const std::int64_t top_row = top_down ? first : b->height - last;
    px::copy_rect(out, 0, 0, px::plane_of(*b), 0, top_row, w, n);
    return int(n);
}

int SetDIBitsToDevice(Handle dc, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                      std::int32_t sx, std::int32_t sy, std::uint32_t start, std::uint32_t lines,
                      const void* bits, const BitmapInfo* bmi, std::uint32_t usage) {
    auto s = surface_of(dc);
    if (!s || !bits || !bmi || usage != DIB_RGB_COLORS) return 0;
    const BitmapInfoHeader& hd = bmi->header;
    const std::uint64_t stride = dib_stride(hd);
    const px::Format fmt = px::format_of(*bmi);
    if (stride == 0 || fmt.bits == 0) return 0;
    const bool top_down = hd.height < 0;
    const std::int64_t dib_h = top_down ? -std::int64_t(hd.height) : hd.height;
    // Scan lines of the source rectangle that the buffer holds.
    const std::int64_t s0 = std::max({std::int64_t(sy), std::int64_t(start), std::int64_t(0)});
    const std::int64_t s1 = std::min({std::int64_t(sy) + h, std::int64_t(start) + lines, dib_h});
    if (s1 <= s0) return 0;
    const std::int64_t buffered = std::min<std::int64_t>(lines, dib_h - std::int64_t(start));
    px::Plane in = dib_plane(fmt, const_cast<void*>(bits), stride, top_down, hd.width, buffered);
    // Scan line k sits at buffer plane row (k - start) top-down, or (start + buffered-1 - k)
    // bottom-up; it lands on destination row y + (k - sy) top-down, y + h-1 - (k - sy)
    // bottom-up. Both are monotonic, so the block is one rectangle in each.
    Bitmap& b = *s->bitmap;
    const std::int64_t c0 = std::max<std::int64_t>({std::int64_t(sx), 0, -std::int64_t(x) + sx});
    const std::int64_t c1 = std::min<std::int64_t>(
        {std::int64_t(sx) + w, std::int64_t(hd.width), std::int64_t(b.width) - x + sx});
    const std::int64_t count = s1 - s0;
    if (c1 > c0) {
        const std::int64_t dx = std::int64_t(x) + (c0 - sx);
        // Top destination row and top plane row of the block of scan lines [s0, s1).
        std::int64_t drow, prow;
        if (top_down) {
            drow = std::int64_t(y) + (s0 - sy);
            prow = s0 - start;
        } else {
            drow = std::int64_t(y) + std::int64_t(h) - 1 - (s1 - 1 - sy);
            prow = std::int64_t(start) + buffered - 1 - (s1 - 1);
        }
        const std::int64_t r0 = std::max<std::int64_t>(drow, 0);
        const std::int64_t r1 = std::min<std::int64_t>(drow + count, b.height);
        if (r1 > r0)
            px::copy_rect(px::plane_of(b), dx, r0, in, c0, prow + (r0 - drow), c1 - c0, r1 - r0);
    }
    return int(count);
}

}  // namespace tavrine::gdi
