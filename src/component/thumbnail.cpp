// Placeholder: thumbnails and crops.
#include "tavrine/resize.hpp"

namespace tavrine {

std::int32_t Resize::OutputSpic(const std::string&, float, float, std::int32_t) { return 0; }
Variant Resize::OutputBinary(std::int32_t, std::int32_t, std::int32_t) { return std::int16_t(0); }
std::int32_t Resize::CropImage(const std::string&, std::int32_t, std::int32_t, std::int32_t,
                               std::int32_t) { return 0; }

}  // namespace tavrine
