// The GIL released for a scope. pybind11's gil_scoped_release has a noexcept destructor, but
// taking the GIL back while the interpreter shuts down ends a daemon thread by unwinding its
// stack (pthread_exit), and an unwind out of a noexcept function aborts the whole process:
// a server stopped with requests in flight died with "terminate called". This one lets the
// unwind through.
#pragma once

#include <pybind11/pybind11.h>

class GilRelease {
public:
    GilRelease() : state_(PyEval_SaveThread()) {}
    ~GilRelease() noexcept(false) { PyEval_RestoreThread(state_); }
    GilRelease(const GilRelease&) = delete;
    GilRelease& operator=(const GilRelease&) = delete;

private:
    PyThreadState* state_;
};
