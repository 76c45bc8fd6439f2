// Colours on the command line: #RRGGBB (the '#' may be left out), as the three bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavrine::cli {

// 0x00RRGGBB for "#RRGGBB" or "RRGGBB"; nothing for any other text.
inline std::optional<std::uint32_t> parse_rgb(const std::string& text) {
    const std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    if (hex.size() != 6) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : hex) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return std::nullopt;
        v = v << 4 | std::uint32_t(d);
    }
    return v;
}

// The interface's colour order, 0x00BBGGRR, from 0x00RRGGBB.
constexpr std::uint32_t to_bgr(std::uint32_t rgb) {
    return (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
}

}  // namespace tavrine::cli
