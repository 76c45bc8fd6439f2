// The switch shared by every kernel table: TAVRINE_SCALAR set (and not "0") keeps the scalar
// reference entries, so tests can run the whole library without the vector paths.
#pragma once

#include <cstdlib>
#include <cstring>

namespace tavrine::platform {

inline bool scalar_forced() {
    const char* force = std::getenv("TAVRINE_SCALAR");
    return force && *force && std::strcmp(force, "0") != 0;
}

}  // namespace tavrine::platform
