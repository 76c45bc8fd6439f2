// Placeholder: the text watermark.
#include "tavrine/resize.hpp"

namespace tavrine {

std::int32_t Resize::AddTxtMark(const std::string&, const std::string&, std::int32_t,
                                std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
    return 0;
}

}  // namespace tavrine
