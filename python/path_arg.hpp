// File names from Python: a str or any os.PathLike whose os.fspath is a str. Bytes are not a
// file name here (the members that take picture bytes are separate), so a picture passed
// where a path belongs is a TypeError, not a file that is silently not found.
#pragma once

#include <pybind11/pybind11.h>

#include <cstring>
#include <string>

struct PathArg {
    std::string value;
    operator const std::string&() const { return value; }
};

namespace pybind11::detail {

template <>
struct type_caster<PathArg> {
    PYBIND11_TYPE_CASTER(PathArg, const_name("str | os.PathLike[str]"));

    bool load(handle src, bool) {
        if (!src || PyBytes_Check(src.ptr()) || PyByteArray_Check(src.ptr())) return false;
        PyObject* fs = PyOS_FSPath(src.ptr());
        if (!fs) {
            PyErr_Clear();
            return false;
        }
        const object held = reinterpret_steal<object>(fs);
        if (!PyUnicode_Check(fs)) return false;
        Py_ssize_t n = 0;
        const char* s = PyUnicode_AsUTF8AndSize(fs, &n);
        if (!s) {
            PyErr_Clear();
            return false;
        }
        // The system would end the name at the first NUL: "a.jpg\0.png" would open a.jpg.
        if (std::memchr(s, '\0', std::size_t(n)))
            throw value_error("embedded null character in path");
        value.value.assign(s, std::size_t(n));
        return true;
    }

    static handle cast(const PathArg& p, return_value_policy, handle) {
        return PyUnicode_FromStringAndSize(p.value.data(), Py_ssize_t(p.value.size()));
    }
};

}  // namespace pybind11::detail
