// Private to the drawing layer: pixel formats, row converters, nearest-colour search, raster
// operations and the row kernels behind the blits, stretches and DIB transfers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "gdi.hpp"

namespace tavrine::gdi::px {

static_assert(std::endian::native == std::endian::little, "pixel rows are little-endian");

// Raw pixel values: a colour-table index for 1, 4 and 8 bits, the 16- or 32-bit word, and
// 0x00RRGGBB for 24 bits. RGB values are always 0x00RRGGBB.
struct Format {
    int bits = 0;  // 0: not a format the layer handles
    const RGBQuad* palette = nullptr;
    std::uint32_t colors = 0;    // entries in palette
    std::uint32_t mask[3] = {};  // red, green, blue (16 and 32 bits)
    std::uint8_t shift[3] = {};
    std::uint32_t max[3] = {};  // mask >> shift
    bool plain = false;         // the raw value is the RGB value (24, and 32 with 8-8-8 masks)

    std::uint32_t raw_mask() const {
        return bits >= 32 ? 0xFFFFFFFFu : (std::uint32_t(1) << bits) - 1;
    }
};

Format format_of(const Bitmap& b);
// The format a DIB header describes; bits 0 for what the layer does not read or write.
Format format_of(const BitmapInfo& bmi);
// Same raw values mean the same colours (identical depth and masks, or identical tables).
bool same_layout(const Format& a, const Format& b);

// Row span [x, x + n) of one row.
void read_raw(const Format& f, const std::uint8_t* row, std::int64_t x, std::size_t n,
              std::uint32_t* out);
void write_raw(const Format& f, std::uint8_t* row, std::int64_t x, std::size_t n,
               const std::uint32_t* in);
void fill_raw(const Format& f, std::uint8_t* row, std::int64_t x, std::size_t n,
              std::uint32_t value);
std::uint32_t raw_to_rgb(const Format& f, std::uint32_t raw);

constexpr std::uint32_t rgb_of_colorref(std::uint32_t c) {
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// The nearest entry of a colour table by squared RGB distance, the first of equals. The RGB
// cube is cut into 16^3 cells; each cell lists, once first used, the entries that can be
// nearest to some colour in it, so a lookup scans a handful of entries.
class NearestColor {
public:
    NearestColor(const RGBQuad* palette, std::uint32_t colors);
    std::uint32_t operator()(std::uint32_t rgb) {
        if (!grey_.empty()) return grey_[(rgb >> 16 & 0xFF) + (rgb >> 8 & 0xFF) + (rgb & 0xFF)];
        const std::uint32_t cell = (rgb >> 12 & 0xF00) | (rgb >> 8 & 0xF0) | (rgb >> 4 & 0xF);
        if (cell_count_[cell] == 0) build(cell);
        return scan(rgb, cell);
    }

private:
    void build(std::uint32_t cell);
    std::uint32_t scan(std::uint32_t rgb, std::uint32_t cell) const;
    std::vector<std::int32_t> r_, g_, b_;
    std::vector<std::uint32_t> cell_first_, cell_count_;  // into candidates_
    std::vector<std::uint8_t> candidates_;                // entry indices, ascending per cell
    // An all-grey table: the distance to grey v is 3 (mean - v)^2 plus a constant, so the
    // sum of the channels alone picks the entry.
    std::vector<std::uint8_t> grey_;
};

// RGB to raw values of one format.
class RgbToRaw {
public:
    explicit RgbToRaw(const Format& f);
    std::uint32_t operator()(std::uint32_t rgb) {
        if (f_.plain) return rgb;
        if (nearest_) return (*nearest_)(rgb);
        return pack(rgb);
    }
    void convert(const std::uint32_t* in, std::size_t n, std::uint32_t* out);

private:
    std::uint32_t pack(std::uint32_t rgb) const;
    Format f_;
    std::optional<NearestColor> nearest_;  // colour-table formats only
};

// Raw values of one format to raw values of another, through colour.
class Converter {
public:
    Converter(const Format& src, const Format& dst);
    bool identity() const { return mode_ == Mode::Identity; }
    void raw(const std::uint32_t* in, std::size_t n, std::uint32_t* out);  // in may be out
    void span(const std::uint8_t* row, std::int64_t x, std::size_t n, std::uint32_t* out) {
        read_raw(src_, row, x, n, out);
        raw(out, n, out);
    }

private:
    enum class Mode { Identity, Table, Colour };
    Mode mode_;
    Format src_;
    RgbToRaw to_dst_;
    std::vector<std::uint32_t> table_;  // source index -> destination raw
};

// A rectangle of rows: row(y) counts from the top whatever the memory order.
struct Plane {
    Format fmt;
    std::uint8_t* base = nullptr;  // row 0
    std::ptrdiff_t step = 0;       // bytes from row y to row y + 1
    std::int64_t width = 0, height = 0;
    std::uint8_t* row(std::int64_t y) const { return base + step * y; }
};
Plane plane_of(const Bitmap& b);  // the plane writes through to b

// Copies an already clipped rectangle, converting formats; src and dst may share memory.
void copy_rect(const Plane& dst, std::int64_t dx, std::int64_t dy, const Plane& src,
               std::int64_t sx, std::int64_t sy, std::int64_t w, std::int64_t h);

// Ternary raster operations: the truth table is (rop >> 16) & 0xFF, indexed by P<<2|S<<1|D.
constexpr std::uint8_t rop3_of(std::uint32_t rop) { return std::uint8_t(rop >> 16); }
constexpr bool rop_uses_source(std::uint8_t t) { return ((t >> 2) ^ t) & 0x33; }
constexpr bool rop_uses_pattern(std::uint8_t t) { return ((t >> 4) ^ t) & 0x0F; }
// d[i] = rop(p, s[i], d[i]) bitwise, masked; s may be null when the rop ignores it.
void apply_rop(std::uint8_t rop3, std::uint32_t* d, const std::uint32_t* s, std::uint32_t p,
               std::size_t n, std::uint32_t mask);

// The brush pattern as a raw value of the destination; null when the brush paints nothing.
struct Pattern {
    bool null = true;
    std::uint32_t raw = 0;
};
Pattern pattern_of(const Surface& s, const Format& dst);

// Combines a row of source raw values (destination format) into dst's row by rop3.
void combine_row(const Format& f, std::uint8_t* row, std::int64_t x, std::size_t n,
                 const std::uint32_t* src, std::uint8_t rop3, std::uint32_t pattern,
                 std::uint32_t* scratch);

// Fills a rectangle (clipped here) of a bitmap with the pattern by rop3 (no source).
void pattern_rect(Bitmap& b, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                  std::uint8_t rop3, std::uint32_t pattern);

// Scaled copy between bitmaps (the StretchBlt contract); dst and src must differ.
void stretch(Bitmap& dst, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
             const Bitmap& src, std::int64_t sx, std::int64_t sy, std::int64_t sw, std::int64_t sh,
             bool smooth, std::uint8_t rop3, std::uint32_t pattern);

// A bitmap holding a copy of src's rectangle (clipped), for blits of a bitmap onto itself;
// *ox, *oy receive the copy's origin in src. *copy stays null when nothing of the rectangle
// lies on src; false when the memory cannot be had.
bool snapshot(const Bitmap& src, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
              std::shared_ptr<Bitmap>* copy, std::int64_t* ox, std::int64_t* oy);

// Row kernels. The table holds the fastest version this CPU runs (the scalar reference when
// TAVRINE_SCALAR is set in the environment).
struct Kernels {
    // B,G,R bytes to 0x00RRGGBB words and back.
    void (*bgr_to_xrgb)(std::uint32_t* dst, const std::uint8_t* src, std::size_t n);
    void (*xrgb_to_bgr)(std::uint8_t* dst, const std::uint32_t* src, std::size_t n);
    // acc[i] = w * src[i] and acc[i] += w * src[i].
    void (*weigh)(std::uint32_t* acc, const std::uint8_t* src, std::uint32_t w, std::size_t n);
    void (*weigh_add)(std::uint32_t* acc, const std::uint8_t* src, std::uint32_t w, std::size_t n);
    // A halved row of B,G,R sums: out[j] = 0x00RRGGBB of (acc[6j + c] + acc[6j + 3 + c] + t) /
    // 2t for c = B, G, R: the average of two pixels' sums of rows weighing t in all, rounded.
    // For t below 2^23 and acc values to 255 t.
    void (*halve)(std::uint32_t* out, const std::uint32_t* acc, std::size_t n, std::uint32_t t);
    // The same halving straight from three B,G,R rows weighing w[k]: dst[3j + c] = (t + sum of
    // w[k] (rows[k][6j + c] + rows[k][6j + 3 + c])) / 2t, t = w[0] + w[1] + w[2], for
    // 1 <= t <= kHalveRowsMaxTotal. Each row is read, at weight 0 too.
    void (*halve_rows)(std::uint8_t* dst, const std::uint8_t* const* rows, const std::uint32_t* w,
                       std::size_t n);
    // The halving of an odd width 2n - 1 to n from two B,G,R rows weighing w[0], w[1] (each
    // below 128, together t <= 128): pixel j weighs source pixels 2j - 1, 2j and 2j + 1 by j, n
    // and n - 1 - j (those inside the row), and dst[3j + c] is the weighted sum plus d / 2,
    // over d = t (2n - 1) <= kHalveRowsMaxDivisor. Each row is read, at weight 0 too.
    void (*halve_odd_rows)(std::uint8_t* dst, const std::uint8_t* const* rows,
                           const std::uint32_t* w, std::size_t n);
};
constexpr std::uint32_t kHalveRowsMaxTotal = 8192;
constexpr std::uint32_t kHalveRowsMaxDivisor = 2 * kHalveRowsMaxTotal;
const Kernels& kernels();
const Kernels& scalar_kernels();

}  // namespace tavrine::gdi::px
