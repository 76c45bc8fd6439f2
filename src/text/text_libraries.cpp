#include "text_libraries.hpp"

#include "text/text.hpp"

namespace tavrine::gdi {

const TextLibraries& text_libraries() {
    static const TextLibraries libs = [] {
        TextLibraries t;
        // HarfBuzz and fontconfig link FreeType themselves: it comes first, for the cause.
        t.ft = platform::open_functions<FreeType>("libfreetype.so.6");
        t.hb = platform::open_functions<HarfBuzz>("libharfbuzz.so.0");
        t.fc = platform::open_functions<Fontconfig>("libfontconfig.so.1");
        for (const std::string* cause : {&t.ft.cause, &t.hb.cause, &t.fc.cause})
            if (t.cause.empty()) t.cause = *cause;
        return t;
    }();
    return libs;
}

const std::string& text_unavailable() { return text_libraries().cause; }

}  // namespace tavrine::gdi
