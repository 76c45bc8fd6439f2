// The C interface's boundary: the handle records behind the opaque types of tavrine/tavrine.h,
// the last error each keeps, and the one place where every C++ exception is caught.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "tavrine/image.hpp"
#include "tavrine/jpeg.hpp"
#include "tavrine/picture.hpp"
#include "tavrine/resize.hpp"
#include "tavrine/tavrine.h"

namespace tavrine::capi {

struct LastError {
    std::int32_t number = 0;
    std::string text;
    std::string cause;  // what an Error says beyond its text, when it says it
};

// The last error of calls that had no handle to keep it in.
LastError& thread_error() noexcept;

// Writes the failure that e carries into err; never throws.
void record(LastError& err, std::exception_ptr e) noexcept;

// Thrown for a null pointer where the interface needs a value.
[[noreturn]] void null_argument(const char* name);

inline const char* need(const char* s, const char* name) {
    if (!s) null_argument(name);
    return s;
}

// Runs body with the error record err; TAVRINE_OK and a cleared record when it returns,
// TAVRINE_FAILED with the failure recorded when it throws.
template <class F>
int run(LastError& err, F&& body) noexcept {
    try {
        body();
        err.number = 0;
        err.text.clear();
        err.cause.clear();
        return TAVRINE_OK;
    } catch (...) {
        record(err, std::current_exception());
        return TAVRINE_FAILED;
    }
}

// A call on a handle: a null handle fails into the thread's record.
template <class H, class F>
int call(H* h, F&& body) noexcept {
    if (!h) return run(thread_error(), [] { null_argument("handle"); });
    return run(h->error, [&] { body(h->object()); });
}

// The last error of h (of the thread for a null h): its number, and its text through text.
template <class H>
std::int32_t error_of(const H* h, const char** text) noexcept {
    const LastError& err = h ? h->error : thread_error();
    if (text) *text = err.text.c_str();
    return err.number;
}

// Writes value through out when the caller asked for it.
template <class T, class V>
void put(T* out, V&& value) {
    if (out) *out = std::forward<V>(value);
}

// Library-allocated copies for the host, released with tavrine_free.
char* copy_text(const std::string& s);
unsigned char* copy_bytes(const std::uint8_t* data, std::size_t size);

inline void put_text(char** out, const std::string& s) {
    if (out) *out = copy_text(s);
}

// Variants across the interface: to_variant reads a host's value (its memory stays the
// host's), write_variant replaces *out with a library-allocated value.
Variant to_variant(const tavrine_variant* v);
void write_variant(tavrine_variant* out, const Variant& v);

// A variant passed in and out: read from the host's value, and left holding a
// library-allocated value however the call ends (empty when the host's could not be read).
class InOutVariant {
public:
    explicit InOutVariant(tavrine_variant* v) : v_(v) {
        if (!v_) return;
        const tavrine_variant in = *v_;
        *v_ = tavrine_variant{};
        value = to_variant(&in);
    }
    ~InOutVariant() {
        if (!v_ || written_) return;
        try {
            write_variant(v_, value);
        } catch (...) {
        }
    }
    InOutVariant(const InOutVariant&) = delete;
    InOutVariant& operator=(const InOutVariant&) = delete;

    // The value after a call that succeeded; a failure to copy it is the call's failure.
    void write() {
        write_variant(v_, value);
        written_ = true;
    }

    Variant value;

private:
    tavrine_variant* v_;
    bool written_ = false;
};

}  // namespace tavrine::capi

// The records behind the opaque handles. The last error is written by calls that only read
// the object, hence mutable.
struct tavrine_resize {
    tavrine::Resize r;
    mutable tavrine::capi::LastError error;
    tavrine::Resize& object() { return r; }
    const tavrine::Resize& object() const { return r; }
};

struct tavrine_jpeg {
    tavrine::cJpeg j;
    mutable tavrine::capi::LastError error;
    tavrine::cJpeg& object() { return j; }
    const tavrine::cJpeg& object() const { return j; }
};

struct tavrine_image {
    std::unique_ptr<tavrine::cImage> img = std::make_unique<tavrine::cImage>();
    mutable tavrine::capi::LastError error;
    tavrine::cImage& object() { return *img; }
    const tavrine::cImage& object() const { return *img; }
};

struct tavrine_picture {
    std::shared_ptr<tavrine::Picture> p;
    mutable tavrine::capi::LastError error;
    const tavrine::Picture& object() const { return *p; }
};
