// The forward DCT on the working block and the quantizer, as the encoder's own operations.
#include "jpeg/transform.hpp"
#include "jpeg/internal.hpp"

namespace tavrine {

void cJpeg::Impl::ForwardDct() { jpeg::aan_block(DctBlock.data()); }

void cJpeg::Impl::QuantizeBlock(std::vector<std::int16_t>& coefficients, std::int32_t& position,
                          const std::array<float, 64>& multipliers) {
    if (position < 0) jpeg::raise_subscript();
    for (std::size_t i = 0; i < 64; ++i) {
        const auto k = std::size_t(ZigZagIndex[i]);
        std::int16_t value;
        if (!jpeg::quantize_value(DctBlock[i], multipliers[k & 63], value)) jpeg::raise_overflow();
        const std::size_t at = std::size_t(position) + k;
        if (k > 63 || at >= coefficients.size()) jpeg::raise_subscript();
        coefficients[at] = value;
    }
    position += 64;
}

}  // namespace tavrine
