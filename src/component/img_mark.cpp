// Placeholder: image watermarks.
#include "tavrine/resize.hpp"

namespace tavrine {

std::int32_t Resize::AddImgMark(const std::string&, std::int32_t, std::int32_t, std::int32_t,
                                std::int32_t) { return 0; }
std::int32_t Resize::AddMulImgMark(std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
    return 0;
}
Variant Resize::SaveMulImgMark(const std::string&) { return std::int16_t(0); }

}  // namespace tavrine
