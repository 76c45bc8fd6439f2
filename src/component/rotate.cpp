// Placeholder: rotation of the source picture.
#include "tavrine/resize.hpp"

namespace tavrine {

std::int32_t Resize::RotateImg(const std::string&, std::int32_t, std::int32_t, std::int16_t) {
    return 0;
}

}  // namespace tavrine
