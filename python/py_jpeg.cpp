// tavrine.cJpeg: conversions only; the GIL is released around sampling and the saves, and one
// object serves one call at a time. _surface_from_rgb and _delete_surface give tests a surface
// with known pixels.
#include <pybind11/pybind11.h>

#include <map>
#include <memory>
#include <mutex>

#include "gil.hpp"
#include "path_arg.hpp"

#include "tavrine/image.hpp"
#include "tavrine/jpeg.hpp"

namespace py = pybind11;

namespace {

// A Python thread that calls an object another thread is using waits for it.
struct PyJpeg {
    tavrine::cJpeg jpeg;
    // Held for the length of one call into jpeg. It is not recursive, so a callable given to
    // unlocked must not call unlocked again on the same object: its thread would be locking a
    // mutex it already holds.
    std::mutex busy;
};

// Runs f on the wrapped encoder and hands back its result by value: the auto return type drops
// references, so the copy is finished while busy is still held. f runs without the GIL and must
// not touch Python objects.
template <class F>
auto unlocked(PyJpeg& self, F&& f) {
    // Declared before the lock on purpose. A thread waiting for busy then does not hold the GIL,
    // and on the way out the mutex is let go before the GIL is waited for. In the other order one
    // thread could hold busy and wait for the GIL while another held the GIL and waited for busy.
    GilRelease released;
    std::lock_guard<std::mutex> lock(self.busy);
    return f(self.jpeg);
}

// The test surfaces, each a cImage kept until _delete_surface, by surface handle. Never
// destroyed: one left at exit must not outlive the drawing layer's handle table.
std::mutex surfaces_busy;
auto& surfaces = *new std::map<std::uint32_t, std::unique_ptr<tavrine::cImage>>;

// A surface holding a 24-bit section filled from top-down R, G, B bytes.
std::uint32_t surface_from_rgb(std::int32_t width, std::int32_t height, const py::bytes& data) {
    // A view into the Python bytes, not a copy; data keeps them alive for the whole call.
    const std::string_view rgb = data;
    // The sign tests come first because a negative side would turn into a huge std::size_t. The
    // sides are widened before they are multiplied: 50000 x 50000 already overflows 32 signed
    // bits. A 2 x 3 surface needs exactly 18 bytes.
    if (width <= 0 || height <= 0 || rgb.size() != std::size_t(width) * std::size_t(height) * 3)
        throw py::value_error("need width * height * 3 bytes for a positive size");
    auto image = std::make_unique<tavrine::cImage>();
    // On failure the image is still owned by the local unique_ptr, so the exception frees it and
    // no handle is registered.
    if (!image->Create(width, height, 24) || !image->DIBitsPtr())
        throw py::value_error("cannot make a surface of that size");
    // Taken from the image because it can exceed 3 * width: DIB rows are padded to a multiple of
    // four bytes, so 3 pixels use 9 bytes of a 12-byte row.
    const std::size_t stride = std::size_t(image->BytesPerScanLine());
    auto* bits = reinterpret_cast<std::uint8_t*>(image->DIBitsPtr());
    for (std::int32_t y = 0; y < height; ++y) {
        // With height 3, source row 0 goes to stored row 2 and source row 2 to stored row 0.
        std::uint8_t* row = bits + std::size_t(height - 1 - y) * stride;  // bottom row first
        const char* src = rgb.data() + std::size_t(y) * std::size_t(width) * 3;
        for (std::int32_t x = 0; x < width; ++x, src += 3, row += 3) {
            // The bitmap stores B, G, R, so the outer two bytes change places: R, G, B of 10, 20,
            // 30 is stored as 30, 20, 10.
            row[0] = std::uint8_t(src[2]);
            row[1] = std::uint8_t(src[1]);
            row[2] = std::uint8_t(src[0]);
        }
    }
    // Read before the move below, which leaves image null.
    const std::uint32_t dc = image->hDC();
    std::lock_guard<std::mutex> lock(surfaces_busy);
    surfaces[dc] = std::move(image);
    return dc;
}

// Erasing the entry destroys its cImage. A handle that is not in the map, or one deleted before,
// erases nothing and gives false.
bool delete_surface(std::uint32_t h) {
    std::lock_guard<std::mutex> lock(surfaces_busy);
    return surfaces.erase(h) == 1;
}

}  // namespace

void init_jpeg(py::module_& m) {
    py::class_<PyJpeg>(m, "cJpeg",
                       "The baseline JPEG encoder: SetSamplingFrequencies, SampleHDC a rectangle of a\n"
                       "drawing surface, then SaveFile or SaveBinary.")
        .def(py::init<>())
        .def_property(
            "Quality",
            [](PyJpeg& self) { return unlocked(self, [](auto& j) { return j.Quality(); }); },
            [](PyJpeg& self, std::int32_t q) { unlocked(self, [q](auto& j) { j.Quality(q); }); },
            "int: the quality 1..100 of the quantization tables (75 at first); a value outside\n"
            "1..100 is ignored. Takes effect at the next SampleHDC.")
        .def_property(
            "Comment",
            [](PyJpeg& self) { return unlocked(self, [](auto& j) { return j.Comment(); }); },
            [](PyJpeg& self, const std::string& text) {
                unlocked(self, [&text](auto& j) { j.Comment(text); });
            },
            "str: the text of the comment segment (none is written while it is empty); more\n"
            "than 65535 characters raises tavrine.Error(1, \"Illegal Comment Length\").")
        .def(
            "SetSamplingFrequencies",
            [](PyJpeg& self, std::int32_t H1, std::int32_t V1, std::int32_t H2, std::int32_t V2,
               std::int32_t H3, std::int32_t V3) {
                // If the setter throws, unwinding releases the lock and then takes the GIL back,
                // so pybind11 translates the exception with the GIL held.
                unlocked(self, [&](auto& j) { j.SetSamplingFrequencies(H1, V1, H2, V2, H3, V3); });
            },
            py::arg("H1"), py::arg("V1"), py::arg("H2"), py::arg("V2"), py::arg("H3"),
            py::arg("V3"),
            "Sets the horizontal and vertical sampling factors 1..4 of Y (H1, V1), Cb (H2, V2)\n"
            "and Cr (H3, V3); H2 to V3 all 0 makes a greyscale picture. A factor outside 1..4\n"
            "raises tavrine.Error(1, \"Invalid Sampling Value\") and changes nothing.")
        .def(
            "SampleHDC",
            [](PyJpeg& self, std::uint32_t lHDC, std::int32_t lWidth, std::int32_t lHeight,
               std::int32_t lSrcLeft, std::int32_t lSrcTop) {
                // The sampled blocks stay in the encoder for a later save, but the lock is dropped
                // between the two calls. Threads sharing one object must order their own sample
                // and save pairs.
                return unlocked(self, [&](auto& j) {
                    return j.SampleHDC(lHDC, lWidth, lHeight, lSrcLeft, lSrcTop);
                });
            },
            py::arg("lHDC"), py::arg("lWidth"), py::arg("lHeight"), py::arg("lSrcLeft") = 0,
            py::arg("lSrcTop") = 0,
            "Samples the lWidth x lHeight rectangle of the drawing surface lHDC (a handle, e.g.\n"
            "cImage.hDC) whose top left corner is lSrcLeft, lSrcTop into quantized DCT blocks;\n"
            "the rectangle is the picture size of the JPEG. Returns 0, or 1 when a working\n"
            "surface cannot be made.")
        .def(
            "SaveFile",
            [](PyJpeg& self, const PathArg& FileName) {
                return unlocked(self, [&](auto& j) { return j.SaveFile(FileName.value); });
            },
            py::arg("FileName"),
            "Writes the sampled picture as the JPEG file FileName (str). Returns 0 written,\n"
            "1 for an empty name, 2 when a file of that name exists (it is left alone), 3 when\n"
            "writing failed (no file is left). Never raises.")
        .def(
            "SaveBinary",
            [](PyJpeg& self) {
                // The py::bytes is built after unlocked has returned, because making a Python
                // object needs the GIL. The explicit size keeps zero bytes inside the stream.
                const tavrine::Bytes b = unlocked(self, [](auto& j) { return j.SaveBinary(); });
                return py::bytes(reinterpret_cast<const char*>(b.data()), b.size());
            },
            "The sampled picture as a JPEG stream (bytes), followed by two zero bytes.");

    // The int returned is both the handle to pass to SampleHDC and the key that _delete_surface
    // looks up.
    m.def("_surface_from_rgb", &surface_from_rgb, py::arg("width"), py::arg("height"),
          py::arg("data"), "Test support: a surface with a 24-bit bitmap of top-down RGB bytes.");
    m.def("_delete_surface", &delete_surface, py::arg("h"),
          "Test support: releases a surface made by _surface_from_rgb and its bitmap.");
}
