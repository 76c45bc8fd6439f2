// The tagged value of the public interfaces: empty, Integer (16 bits), Long (32 bits), String
// (UTF-8) or a byte array.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tavrine {

using Bytes = std::vector<std::uint8_t>;
using Variant = std::variant<std::monostate, std::int16_t, std::int32_t, std::string, Bytes>;

// Boolean on the interfaces: True is -1, False 0.
constexpr std::int16_t kTrue = -1;
constexpr std::int16_t kFalse = 0;

}  // namespace tavrine
