// Placeholder: fonts, text and paths.
#include "gdi.hpp"

namespace tavrine::gdi {

// Each call here reports failure and ignores its arguments: creation yields handle 0 and the other
// calls return false.
Handle CreateFontIndirect(const LogFont&) { return 0; }
bool TextOut(Handle, std::int32_t, std::int32_t, std::string_view) { return false; }
bool BeginPath(Handle) { return false; }
bool EndPath(Handle) { return false; }
bool StrokeAndFillPath(Handle) { return false; }
bool FillPath(Handle) { return false; }

}  // namespace tavrine::gdi
