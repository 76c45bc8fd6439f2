// Private to the picture decoders: embedded ICC profiles to sRGB through Little CMS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decode_internal.hpp"

namespace tavrine::decode {

// True when the job has no profile to apply or Little CMS is open; otherwise false, with
// the cause in the job. A Transform may be opened only after it said true.
bool can_convert(Job& job);

// A transform from a file's profile to sRGB, B, G, R out.
class Transform {
public:
    enum class Input { Bgr, Cmyk, InvertedCmyk };  // InvertedCmyk: Adobe's 255 - ink
    Transform() = default;
    ~Transform() { reset(); }
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;

    // False (and nothing to do) when the profile cannot be read, is not for this kind of data
    // (a grey profile serves B, G, R rows of grey) or is sRGB already.
    bool open(const std::vector<std::uint8_t>& icc, Input input);
    // width pixels of the input kind (one grey byte each when grey) into B, G, R; in may be
    // bgr itself for B, G, R input.
    void row(const std::uint8_t* in, std::uint8_t* bgr, std::size_t width) const;
    bool grey = false;

private:
    void reset();
    void* handle = nullptr;
};

// One B, G, R row of width pixels through t in place; grey holds width bytes for a grey
// profile's input.
void srgb_row(const Transform& t, std::uint8_t* row, std::size_t width, std::uint8_t* grey);

// job.bitmap (24 bits) from job.icc to sRGB, when the options ask for it; false (with the
// cause in the job) as can_convert.
bool convert_to_srgb(Job& job);

}  // namespace tavrine::decode
