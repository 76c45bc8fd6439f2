// cJpeg: the baseline JPEG encoder. It samples a rectangle of a drawing surface into quantized
// DCT blocks and writes them as a JFIF stream with Huffman tables made for each picture.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tavrine/error.hpp"
#include "tavrine/variant.hpp"

namespace tavrine {

class cJpeg {
public:
    cJpeg();
    ~cJpeg();
    // A copy carries the whole state: settings, sampled coefficients and tables.
    cJpeg(const cJpeg& other);
    cJpeg& operator=(const cJpeg& other);

    // 1..100; another value is ignored.
    void Quality(std::int32_t value);
    std::int32_t Quality() const;
    // Factors 1..4 for Y, Cb and Cr (H2 to V3 all 0: greyscale); raises Error 1 "Invalid
    // Sampling Value" for others.
    void SetSamplingFrequencies(std::int32_t H1, std::int32_t V1, std::int32_t H2, std::int32_t V2,
                                std::int32_t H3, std::int32_t V3);
    // UTF-8 text for the comment segment; raises Error 1 "Illegal Comment Length" when too long.
    void Comment(const std::string& text);
    std::string Comment() const;
    // 0 on success, 1 when the working surface or its bitmap cannot be made.
    std::int32_t SampleHDC(std::uint32_t lHDC, std::int32_t lWidth, std::int32_t lHeight,
                           std::int32_t lSrcLeft = 0, std::int32_t lSrcTop = 0);
    // 0 written, 1 empty name, 2 a file of that name exists, 3 failed (no file left). Never
    // throws.
    std::int32_t SaveFile(const std::string& FileName) noexcept;
    // The stream followed by two zero bytes.
    Bytes SaveBinary();
    // The stream that SaveFile writes (its comment, no trailing bytes), in memory. Raises the
    // encoder's failures as SaveBinary does.
    Bytes SaveStream();

    // The fields and steps behind the object (src/jpeg/encoder.hpp).
    class Impl;
    friend Impl& impl_of(cJpeg& j);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrine
