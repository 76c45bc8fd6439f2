// Everything a C++ host needs.
#pragma once

#include "tavrine/error.hpp"
#include "tavrine/image.hpp"
#include "tavrine/jobs.hpp"
#include "tavrine/jpeg.hpp"
#include "tavrine/picture.hpp"
#include "tavrine/resize.hpp"
#include "tavrine/services.hpp"
#include "tavrine/variant.hpp"
