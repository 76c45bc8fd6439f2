// A blank 24-bit canvas bitmap for the methods whose drawing covers all of it, so that no
// resource chart is stretched only to be painted over.
#pragma once

#include "component/output_steps.hpp"

namespace tavrine::steps {

// Error 5 for a size that is not positive, Error 7 if it cannot be made.
Owned make_blank_bitmap(Size size);

// A new surface holding a blank bitmap of the given size. The surface alone keeps the bitmap,
// as it keeps a decoded picture's: releasing the surface releases both.
Owned make_blank_surface(Size size);

}  // namespace tavrine::steps
