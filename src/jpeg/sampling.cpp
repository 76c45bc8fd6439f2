// SampleHDC: one working surface holds each component's plane in turn (copied at full
// resolution, stretched when subsampled, edges repeated to whole blocks); the plane is read
// from the section's memory a block row at a time into the transform.
#include <sys/mman.h>

#include <cstdint>
#include <limits>
#include <new>

#include "jpeg/internal.hpp"
#include "jpeg/kernels.hpp"
#include "jpeg/section.hpp"
#include "platform/gdi.hpp"

namespace tavrine {

namespace {

std::int64_t round8(std::int64_t v) { return (v + 7) / 8 * 8; }

// A zeroed coefficient array. A large one asks for huge pages before it is first touched:
// the faults of first use otherwise cost as much as the transform.
std::vector<std::int16_t> zeroed(std::size_t n) {
    std::vector<std::int16_t> v;
    v.reserve(n);
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(v.data()) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(v.data() + n)) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
    v.resize(n);
    return v;
}

}  // namespace

std::int32_t cJpeg::Impl::SampleHDC(std::uint32_t lHDC, std::int32_t lWidth, std::int32_t lHeight,
                              std::int32_t lSrcLeft, std::int32_t lSrcTop) {
    SamplePrecision = 8;
    ImageHeight = lHeight;
    ImageWidth = lWidth;
    coefficients_stale_ = true;  // until every component is sampled
    // No section can be made for an empty (or negative) size.
    if (lWidth <= 0 || lHeight <= 0) return 1;
    const std::int64_t w8 = round8(lWidth), h8 = round8(lHeight);
    if (w8 > std::numeric_limits<std::int32_t>::max() ||
        h8 > std::numeric_limits<std::int32_t>::max())
        jpeg::raise_overflow();

    try {
        jpeg::Section24 work;
        if (!work.make(w8, h8)) return 1;
        const gdi::Handle dc = work.dc();
        if (gdi::SetStretchBltMode(dc, gdi::HALFTONE) == 0)
            gdi::SetStretchBltMode(dc, gdi::COLORONCOLOR);
        const jpeg::Kernels& kernel = jpeg::kernels();
        std::vector<float> strip(std::size_t(8 * w8));
        // New coefficients replace the old ones only when every component is done.
        std::vector<std::vector<std::int16_t>> fresh(Components.size());
        std::int64_t previous_w = 0, previous_h = 0;

        for (std::size_t i = 0; i < Components.size(); ++i) {
            const ComponentInfo& c = Components[i];
            const std::int64_t cw = jpeg::sampled_size(ImageWidth, c.HSampling, MaxHSampling);
            const std::int64_t ch = jpeg::sampled_size(ImageHeight, c.VSampling, MaxVSampling);
            const std::int64_t pw = round8(cw), ph = round8(ch);
            fresh[i] = zeroed(std::size_t(pw * ph));

            if (cw != previous_w || ch != previous_h) {
                const auto x = std::int32_t(cw), y = std::int32_t(h8 - ph);
                const auto w = std::int32_t(cw), h = std::int32_t(ch);
                bool ok = cw == lWidth && ch == lHeight
                              ? gdi::BitBlt(dc, 0, y, w, h, lHDC, lSrcLeft, lSrcTop, gdi::SRCCOPY)
                              : gdi::StretchBlt(dc, 0, y, w, h, lHDC, lSrcLeft, lSrcTop, lWidth,
                                                lHeight, gdi::SRCCOPY);
                for (std::int32_t col = x; ok && col < pw; ++col)
                    ok = gdi::BitBlt(dc, col, y, 1, h, dc, col - 1, y, gdi::SRCCOPY);
                for (std::int32_t row = y + h; ok && row < h8; ++row)
                    ok = gdi::BitBlt(dc, 0, row, std::int32_t(pw), 1, dc, 0, row - 1, gdi::SRCCOPY);
                if (!ok) return 1;  // the source surface cannot be read
            }
            previous_w = cw;
            previous_h = ch;

            const jpeg::ColourTables colour = jpeg::colour_tables(int(i));
            if (c.QuantTableIndex < 0 || c.QuantTableIndex > 3) jpeg::raise_subscript();
            const jpeg::QuantPlan plan = jpeg::quant_plan(
                QuantTables[std::size_t(c.QuantTableIndex)].Multipliers, ZigZagIndex);
            const auto width = std::size_t(pw);
            for (std::int64_t by = 0; by < ph / 8; ++by) {
                // The plane sits at the bottom of the surface: plane row y is surface row
                // h8 - ph + y.
                for (std::int64_t r = 0; r < 8; ++r) {
                    const std::uint8_t* row = work.row(h8 - ph + 8 * by + r);
                    kernel.convert_row(strip.data() + std::size_t(r) * width, row, width, colour);
                }
                std::int16_t* out = fresh[i].data() + std::size_t(by) * width * 8;
                if (!kernel.transform_row(out, strip.data(), width, width / 8, plan))
                    jpeg::raise_overflow();
            }
        }
        for (std::size_t i = 0; i < Components.size(); ++i) {
            Components[i].Id = std::int32_t(i + 1);
            Components[i].Coefficients = std::move(fresh[i]);
        }
        coefficients_stale_ = false;
        return 0;
    } catch (const std::bad_alloc&) {
        throw Error(7, "Out of memory");
    }
}

}  // namespace tavrine
