// tavrine.cImage: conversions only; the GIL is released around pixel work, and one object
// serves one call at a time.
#include <pybind11/pybind11.h>

#include <memory>
#include <mutex>
#include <type_traits>

#include "gil.hpp"
#include "tavrine/image.hpp"

namespace py = pybind11;
using tavrine::cImage;

namespace {

// A Python thread that calls an image another thread is using waits for it. The GIL goes
// before the lock is taken, so the waiting thread never holds it against the one inside.
struct PyImage {
    // Never null: it starts as an empty image, and wrapped() replaces it only with a result it has
    // checked. unlocked() relies on this when it dereferences the pointer.
    std::unique_ptr<cImage> image = std::make_unique<cImage>();
    // Not recursive: code run through unlocked() must not call unlocked() on the same object, or
    // the thread waits for itself. The mutex also makes PyImage immovable, so new ones are handed
    // over by pointer.
    std::mutex busy;
};

// Runs f on the image with the lock held and the GIL released, so f must not touch Python objects.
// The plain auto return type drops references: the caller gets a value that stays good after the
// lock is gone.
template <class F>
auto unlocked(PyImage& self, F&& f) {
    // Declared first and so destroyed last: the lock is freed before the thread waits for the GIL,
    // and that wait does not keep others from the image. An exception from f unwinds in the same
    // order.
    GilRelease released;
    std::lock_guard<std::mutex> lock(self.busy);
    return f(*self.image);
}

// A transform's new image becomes a Python object with a lock of its own; null stays None.
template <class R>
auto wrapped(R result) {
    // Decided at compile time from the member's return type: Greyscale and its like are wrapped,
    // while numbers and flags pass through unchanged.
    if constexpr (std::is_same_v<R, std::unique_ptr<cImage>>) {
        std::unique_ptr<PyImage> out;
        if (result) {
            // The empty image that PyImage starts with is freed when the result moves in. No lock
            // is taken, since no other thread can know this object yet.
            out = std::make_unique<PyImage>();
            out->image = std::move(result);
        }
        return out;
    } else {
        return result;
    }
}

// A member run on the object under its lock, const or not.
template <class M, class R, class... A>
auto locked_member(M f) {
    // pybind11 takes the leading PyImage& as self and converts the other arguments while the GIL
    // is still held.
    return [f](PyImage& self, A... a) {
        // A void member leaves no value to hand to wrapped(), so it needs a branch of its own.
        if constexpr (std::is_void_v<R>) {
            unlocked(self, [&](cImage& i) { (i.*f)(a...); });
        } else {
            // unlocked() has returned, and the GIL is back, before wrapped() makes the new object.
            return wrapped(unlocked(self, [&](cImage& i) { return (i.*f)(a...); }));
        }
    };
}
// Deduces the result and argument types from the member pointer, so that a binding names just the
// member. Constness is part of a member pointer's type, hence the second overload below for const
// members.
template <class R, class... A>
auto method(R (cImage::*f)(A...)) {
    return locked_member<decltype(f), R, A...>(f);
}
template <class R, class... A>
auto method(R (cImage::*f)(A...) const) {
    return locked_member<decltype(f), R, A...>(f);
}

}  // namespace

// Plain members are bound through method(), which brings the locking with it. A member bound by a
// lambda has to call unlocked() itself, as CopyStdPicture does.
void init_image(py::module_& m) {
    py::class_<PyImage>(m, "cImage",
                        "One device-independent bitmap on its own drawing surface, with greyscale,\n"
                        "resample, mirror and quarter-turn transforms that make new images.")
        .def(py::init<>())
        .def_property_readonly("Width", method(&cImage::Width), "Read-only int: width in pixels.")
        .def_property_readonly("Height", method(&cImage::Height),
                               "Read-only int: height in pixels.")
        .def_property_readonly("BitCount", method(&cImage::BitCount),
                               "Read-only int: bits per pixel, 1, 4, 8 or 24 (0 when empty).")
        .def_property_readonly("hDC", method(&cImage::hDC),
                               "Read-only int: handle of the surface holding the bitmap, for\n"
                               "cJpeg.SampleHDC, CopyHDC and PaintHDC.")
        .def_property_readonly("DIBitsPtr", method(&cImage::DIBitsPtr),
                               "Read-only int: address of the pixel rows (bottom row first, each\n"
                               "padded to 4 bytes), valid while the image lives.")
        .def_property_readonly("BytesPerScanLine", method(&cImage::BytesPerScanLine),
                               "Read-only int: bytes of one row, padded to 4; raises\n"
                               "tavrine.Error(6) when that leaves the 32-bit range.")
        .def("Create", method(&cImage::Create), py::arg("lWidth"), py::arg("lHeight"),
             py::arg("iBitCount"),
             "Makes an empty lWidth x lHeight bitmap of iBitCount bits: 1, 4, 8 (a grey ramp as\n"
             "colour table) or 24. Returns True when made.")
        .def(
            "CopyStdPicture",
            [](PyImage& self, const py::object& TheStdPicture, std::int16_t iBitCount) {
                // Stays false for None, and the depth then comes back as it was passed:
                // CopyStdPicture(None) returns (False, 0).
                bool ok = false;
                // None, as PictureFromBytes gives for bad bytes, is simply no copy.
                if (!TheStdPicture.is_none()) {
                    // Converted before the GIL goes. The shared_ptr keeps the picture alive during
                    // the copy even if another thread drops the last Python reference to it. An
                    // object of another type raises here.
                    auto picture = TheStdPicture.cast<std::shared_ptr<tavrine::Picture>>();
                    // iBitCount is captured by reference, so a depth chosen inside the call is
                    // what the tuple below reports.
                    ok = unlocked(self, [&](cImage& i) {
                        return i.CopyStdPicture(*picture, iBitCount);
                    });
                }
                // Built after unlocked() has returned, as making a tuple needs the GIL.
                return py::make_tuple(ok, iBitCount);
            },
            py::arg("TheStdPicture"), py::arg("iBitCount") = 0,
            "Copies the picture TheStdPicture (from LoadPicture or PictureFromBytes; None copies\n"
            "nothing) into a new bitmap of iBitCount bits; 0 takes the picture's own depth (16\n"
            "becomes 24). Returns (copied, iBitCount), iBitCount as used.")
        .def("CopyHDC", method(&cImage::CopyHDC), py::arg("lHDC"), py::arg("lWidth"),
             py::arg("lHeight"), py::arg("iBitCount") = 0, py::arg("lSrcLeft") = 0,
             py::arg("lSrcTop") = 0,
             "Copies the lWidth x lHeight rectangle at lSrcLeft, lSrcTop of the surface lHDC into\n"
             "a new bitmap of iBitCount bits; 0 chooses the depth from lHDC's colour table (24\n"
             "when it has none). Returns True when copied.")
        .def("CopyPalletHDC", method(&cImage::CopyPalletHDC), py::arg("lHDC"),
             "Takes the colour table of the bitmap on the surface lHDC as this image's. Returns\n"
             "True when the whole table was copied.")
        .def("PaintHDC", method(&cImage::PaintHDC), py::arg("lHDC"), py::arg("lDestLeft") = 0,
             py::arg("lDestTop") = 0, py::arg("eRop") = tavrine::kSrcCopy,
             "Draws the image onto the surface lHDC with its top left corner at lDestLeft,\n"
             "lDestTop, combining by the raster operation eRop (0xCC0020: a plain copy).")
        .def("Greyscale", method(&cImage::Greyscale),
             "A new grey image of this one (a 24-bit one gives 8 bits with a grey ramp); None\n"
             "when it cannot be made.")
        .def("Resample", method(&cImage::Resample), py::arg("lWidth"), py::arg("lHeight"),
             "A new image of this one stretched to lWidth x lHeight pixels (None when it cannot\n"
             "be made).")
        .def("Mirror", method(&cImage::Mirror), py::arg("Vertical"),
             "A new image mirrored left to right, or top to bottom when Vertical is True.")
        .def("Rotate", method(&cImage::Rotate), py::arg("Degrees"),
             "A new image turned by Degrees: 90 a quarter turn counter-clockwise, 180 a half turn,\n"
             "270 a quarter turn clockwise; None for another angle, 0 included.");
}
