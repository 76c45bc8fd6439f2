// The drawing bodies of Resize's output methods. Each raises on failure: the member runs it
// under the failure convention, the one-call jobs turn the failure into an Error. Where the JPEG
// goes is the caller's choice (steps::Target): a file for the members, bytes for the jobs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "component/output_steps.hpp"

namespace tavrine::methods {

// OutputSpic and OutputBinary: the whole source stretched to size_of(the source's size). The
// source is decoded no smaller than twice `least` (a side of 0 does not constrain).
// When undecodable is given, *undecodable is true when the failure was that the source could
// not be decoded.
void thumbnail(ResizeState& s, const steps::Target& to, steps::Size least,
               const std::function<steps::Size(steps::Size)>& size_of, steps::Factors factors,
               bool* undecodable = nullptr);

// thumbnail for an output of the source's own size, the source read as rows (an open BmpRows):
// they go into the encoder a band at a time, so the picture is never whole; the same bytes
// and failures.
void thumbnail_rows(ResizeState& s, const steps::Target& to, BmpRows& rows,
                    steps::Factors factors);

// The output sides a size mode fixes before the source is measured (0 for one left to the
// source's proportions), the `least` of thumbnail.
steps::Size least_for(double W, double h, std::int32_t lngType);

void crop(ResizeState& s, const steps::Target& to, std::int32_t lLeft, std::int32_t lTop,
          std::int32_t lWidth, std::int32_t lHeight);

void rotate(ResizeState& s, const steps::Target& to, std::int32_t nAngle, std::int32_t bgColor,
            std::int16_t autoSize);

void text_mark(ResizeState& s, const steps::Target& to, const std::string& strText,
               std::int32_t TextColor, std::int32_t lTop, std::int32_t lLeft,
               std::int32_t nTxtOpacity, std::int32_t nShadeColor, std::int32_t nShadeOpacity,
               std::int32_t nShadeAngle, std::int32_t nShadeDistance, std::int32_t nShadeBlur);

void img_mark(ResizeState& s, const steps::Target& to, std::int32_t lTop, std::int32_t lLeft,
              std::int32_t TransColor, std::int32_t nOpacity);

void add_mul_img_mark(ResizeState& s, std::int32_t lTop, std::int32_t lLeft,
                      std::int32_t TransColor, std::int32_t nOpacity);

void save_mul_img_mark(ResizeState& s, const steps::Target& to);

// Where a mark goes and how, once load has put its bytes into MarkBytes.
struct MarkAt {
    std::int32_t x = 0, y = 0;
    std::int32_t key = -1;  // TransColor
    std::int32_t opacity = 100;
};
// A one-call job's marks (AddImgMark's one, or AddMulImgMark's several then SaveMulImgMark):
// the source decoded a band of rows at a time into the encoder, every mark laid on each band,
// so the whole picture is never in memory; the same bytes and failures, `at` the mark being
// read or decoded. False, with nothing read, where the rows would not be decode_source's
// pixels (as open_rows).
bool marks_in_bands(ResizeState& s, const steps::Target& to, std::size_t count,
                    const std::function<MarkAt(std::size_t)>& load, std::size_t& at);

}  // namespace tavrine::methods
