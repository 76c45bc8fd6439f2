// The text stack's functions: FreeType, HarfBuzz and fontconfig are opened by the first font
// or drawing of text, not at the start of every process (with what they bring, nine
// libraries that a thumbnail never uses).
#pragma once

#include <fontconfig/fontconfig.h>
#include <freetype/ftstroke.h>
#include <freetype/tttables.h>
#include <hb.h>

#include <string>

#include "platform/runtime_library.hpp"
#include "text_font.hpp"

namespace tavrine::gdi {

#define TAVRINE_FREETYPE_FUNCTIONS(X)                                                        \
    X(FT_, Init_FreeType) X(FT_, Done_FreeType) X(FT_, New_Face) X(FT_, Done_Face)           \
    X(FT_, Load_Glyph) X(FT_, Get_Sfnt_Table) X(FT_, Outline_EmboldenXY)                     \
    X(FT_, Outline_Transform) X(FT_, Outline_Render) X(FT_, Stroker_New) X(FT_, Stroker_Set) \
    X(FT_, Stroker_ParseOutline) X(FT_, Stroker_GetCounts) X(FT_, Stroker_Export)            \
    X(FT_, Stroker_Done)

#define TAVRINE_HARFBUZZ_FUNCTIONS(X)                                                        \
    X(hb_, blob_create_from_file_or_fail) X(hb_, blob_destroy) X(hb_, face_create)           \
    X(hb_, face_destroy) X(hb_, font_create) X(hb_, font_destroy) X(hb_, font_make_immutable) \
    X(hb_, font_get_nominal_glyph) X(hb_, font_get_glyph_h_advance)                          \
    X(hb_, language_get_default) X(hb_, unicode_funcs_get_default)                           \
    X(hb_, unicode_general_category) X(hb_, buffer_create) X(hb_, buffer_destroy)            \
    X(hb_, buffer_reset) X(hb_, buffer_add_utf32) X(hb_, buffer_guess_segment_properties)    \
    X(hb_, buffer_get_glyph_infos) X(hb_, buffer_get_glyph_positions) X(hb_, shape)

#define TAVRINE_FONTCONFIG_FUNCTIONS(X)                                                      \
    X(Fc, ConfigCreate) X(Fc, ConfigDestroy) X(Fc, ConfigFilename) X(Fc, ConfigParseAndLoad) \
    X(Fc, ConfigBuildFonts) X(Fc, ConfigSubstitute) X(Fc, DefaultSubstitute)                 \
    X(Fc, FontMatch) X(Fc, FontSort) X(Fc, FontSetDestroy) X(Fc, FreeTypeQuery)              \
    X(Fc, StrFree) X(Fc, PatternCreate) X(Fc, PatternDestroy) X(Fc, PatternAddString)        \
    X(Fc, PatternAddInteger) X(Fc, PatternAddBool) X(Fc, PatternGetString)                   \
    X(Fc, PatternGetInteger) X(Fc, PatternGetCharSet) X(Fc, CharSetHasChar)                  \
    X(Fc, WeightFromOpenTypeDouble) X(Fc, WeightToOpenTypeDouble)

struct FreeType {
    TAVRINE_FUNCTION_TABLE(TAVRINE_FREETYPE_FUNCTIONS)
};
struct HarfBuzz {
    TAVRINE_FUNCTION_TABLE(TAVRINE_HARFBUZZ_FUNCTIONS)
};
struct Fontconfig {
    TAVRINE_FUNCTION_TABLE(TAVRINE_FONTCONFIG_FUNCTIONS)
};

struct TextLibraries {
    FreeType ft;
    HarfBuzz hb;
    Fontconfig fc;
    std::string cause;  // empty when all three are open with every function
};

// Opened once, on whichever thread needs text first. No function may be called while the
// cause is set.
const TextLibraries& text_libraries();
inline const FreeType& ft() { return text_libraries().ft; }
inline const HarfBuzz& hb() { return text_libraries().hb; }
inline const Fontconfig& fc() { return text_libraries().fc; }

}  // namespace tavrine::gdi
