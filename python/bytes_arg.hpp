// Picture bytes from Python: any object with the buffer protocol (bytes, bytearray,
// memoryview, arrays), copied in the order its items are seen, so that a strided or reversed
// view gives the bytes it shows (its first item's address is not the start of its data).
#pragma once

#include <pybind11/pybind11.h>

#include "tavrine/variant.hpp"

inline tavrine::Bytes bytes_of(const pybind11::handle& o) {
    Py_buffer view;
    if (PyObject_GetBuffer(o.ptr(), &view, PyBUF_FULL_RO) != 0) throw pybind11::error_already_set();
    tavrine::Bytes out(std::size_t(view.len));
    const int rc = PyBuffer_ToContiguous(out.data(), &view, view.len, 'C');
    PyBuffer_Release(&view);
    if (rc != 0) throw pybind11::error_already_set();
    return out;
}
