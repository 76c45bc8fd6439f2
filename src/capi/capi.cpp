// The C interface: the boundary helpers, the library functions, variants, handlers, pictures.
#include "capi/capi.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "tavrine/services.hpp"
#include "tavrine/version.h"

namespace tavrine::capi {

using failure::kInternal;
using failure::kInvalidArgument;
using failure::kOutOfMemory;

// Turns C++ results and exceptions into what a C host can hold: status codes, malloc'ed copies and
// plain variants. Work goes through run or call, and what it throws is filed by record in the
// handle's LastError or, without a handle, in this thread's. Null checks therefore sit inside the
// body given to run, where their throw is caught. A successful run clears the record it used, so
// an error must be read before the next call.
LastError& thread_error() noexcept {
    thread_local LastError err;
    return err;
}

// A throw from inside a catch handler is not seen by its sibling handlers, hence the outer try:
// building a text may itself run out of memory, and noexcept would then end the process. bad_alloc
// has to come before std::exception, its base, or it would be filed as an internal error.
void record(LastError& err, std::exception_ptr e) noexcept {
    try {
        try {
            std::rethrow_exception(e);
        } catch (const Error& x) {
            err.number = x.number;
            err.text = x.description;
            err.cause = x.cause;
        } catch (const std::bad_alloc&) {
            err.number = kOutOfMemory;
            err.text = "Out of memory";
            // A cause left by an earlier failure would otherwise pass for this one's.
            err.cause.clear();
        } catch (const std::exception& x) {
            err.number = kInternal;
            err.text = std::string("Internal error: ") + x.what();
            err.cause.clear();
        } catch (...) {
            err.number = kInternal;
            err.text = "Internal error";
            err.cause.clear();
        }
    } catch (...) {
        // No memory left for the text: the number still says what happened.
        err.number = kOutOfMemory;
        // Clearing allocates nothing, so this last resort cannot throw in turn.
        err.text.clear();
        err.cause.clear();
    }
}

void null_argument(const char* name) {
    throw Error(kInvalidArgument,
                std::string("Invalid procedure call or argument: ") + name + " is null");
}

// The extra byte takes in the NUL that c_str guarantees: "abc" needs 4. The memory comes from
// malloc because tavrine_free hands it to free.
char* copy_text(const std::string& s) {
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (!p) throw std::bad_alloc();
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

unsigned char* copy_bytes(const std::uint8_t* data, std::size_t size) {
    // One byte more, so that an empty array is still a pointer and a string has its NUL.
    auto* p = static_cast<unsigned char*>(std::malloc(size + 1));
    if (!p) throw std::bad_alloc();
    if (size) std::memcpy(p, data, size);
    p[size] = 0;
    return p;
}

Variant to_variant(const tavrine_variant* v) {
    if (!v) return {};
    switch (v->type) {
    case TAVRINE_VARIANT_EMPTY:
        return {};
    case TAVRINE_VARIANT_INTEGER:
        // Without this test the cast below would change the value: 40000 would come out as -25536.
        if (v->number < INT16_MIN || v->number > INT16_MAX)
            throw Error(failure::kOverflow, "Overflow: an Integer variant holds " + std::to_string(v->number));
        return std::int16_t(v->number);
    case TAVRINE_VARIANT_LONG:
        return v->number;
    case TAVRINE_VARIANT_STRING:
    case TAVRINE_VARIANT_BYTES: {
        if (!v->data && v->size) null_argument("variant data");
        const auto* p = static_cast<const std::uint8_t*>(v->data);
        // A null pointer gets here only with size 0, which gives an empty string. The size ends
        // the text, not a NUL.
        if (v->type == TAVRINE_VARIANT_STRING) return std::string(p, p + v->size);
        return Bytes(p, p + v->size);
    }
    default:
        throw Error(kInvalidArgument,
                    "Invalid procedure call or argument: variant type " + std::to_string(v->type));
    }
}

// The copy is built in w first, so an allocation that throws leaves *out as it was. What *out held
// before is overwritten without being freed, so its owner has to release it beforehand.
void write_variant(tavrine_variant* out, const Variant& v) {
    if (!out) return;
    tavrine_variant w{};
    if (const auto* n = std::get_if<std::int16_t>(&v)) {
        w.type = TAVRINE_VARIANT_INTEGER;
        w.number = *n;
    } else if (const auto* n = std::get_if<std::int32_t>(&v)) {
        w.type = TAVRINE_VARIANT_LONG;
        w.number = *n;
    } else if (const auto* s = std::get_if<std::string>(&v)) {
        w.type = TAVRINE_VARIANT_STRING;
        w.data = copy_bytes(reinterpret_cast<const std::uint8_t*>(s->data()), s->size());
        w.size = s->size();
    } else if (const auto* b = std::get_if<Bytes>(&v)) {
        w.type = TAVRINE_VARIANT_BYTES;
        w.data = copy_bytes(b->data(), b->size());
        w.size = b->size();
    }
    *out = w;
}

}  // namespace tavrine::capi

using namespace tavrine;
using capi::call;
using capi::put;

namespace {

template <class F>
int make_picture(tavrine_picture** out, F&& decode) {
    if (out) *out = nullptr;
    return capi::run(capi::thread_error(), [&] {
        if (!out) capi::null_argument("out");
        auto p = decode();
        // A decode that yields no picture still counts as success, with *out left null; a caller
        // has to test both.
        if (p) *out = new tavrine_picture{std::move(p), {}};
    });
}

}  // namespace

extern "C" {

const char* tavrine_version(void) { return TAVRINE_VERSION; }

void tavrine_free(void* p) { std::free(p); }

int32_t tavrine_error(const char** text) {
    // The null handle selects the thread's record; its type only settles the template argument.
    // The text pointer holds until that record is next written.
    return capi::error_of(static_cast<const tavrine_resize*>(nullptr), text);
}

int tavrine_set_notice_handler(tavrine_notice_fn fn, void* user) {
    return capi::run(capi::thread_error(), [&] {
        // The lambda copies fn and user because it outlives this call. What user points to must
        // live until the handler is replaced.
        set_notice_handler(fn ? NoticeHandler([fn, user](const std::string& t) { fn(t.c_str(), user); })
                              : NoticeHandler{});
    });
}

int tavrine_set_yield_handler(tavrine_yield_fn fn, void* user) {
    return capi::run(capi::thread_error(), [&] {
        set_yield_handler(fn ? YieldHandler([fn, user] { fn(user); }) : YieldHandler{});
    });
}

void tavrine_variant_clear(tavrine_variant* v) {
    if (!v) return;
    // These two types own their data, which must have come from malloc, as copy_bytes provides.
    // Zeroing the variant afterwards makes a second clear harmless.
    if (v->type == TAVRINE_VARIANT_STRING || v->type == TAVRINE_VARIANT_BYTES) std::free(v->data);
    *v = tavrine_variant{};
}

// ----- Pictures

int tavrine_picture_load(const char* path, tavrine_picture** out) {
    return make_picture(out, [&] { return LoadPicture(capi::need(path, "path")); });
}

int tavrine_picture_from_bytes(const void* data, size_t size, tavrine_picture** out) {
    return make_picture(out, [&] {
        if (!data && size) capi::null_argument("data");
        return DecodePicture(static_cast<const std::uint8_t*>(data), size);
    });
}

void tavrine_picture_release(tavrine_picture* p) { delete p; }

int32_t tavrine_picture_error(const tavrine_picture* p, const char** text) {
    return capi::error_of(p, text);
}

// Even a getter rewrites the handle's error record, so threads sharing one handle need a lock.
int tavrine_picture_get_Handle(const tavrine_picture* p, uint32_t* value) {
    return call(p, [&](const Picture& pic) { put(value, pic.Handle()); });
}
int tavrine_picture_get_Format(const tavrine_picture* p, const char** value) {
    return call(p, [&](const Picture& pic) { put(value, pic.Format().c_str()); });
}
int tavrine_picture_get_Orientation(const tavrine_picture* p, int32_t* value) {
    return call(p, [&](const Picture& pic) { put(value, std::int32_t(pic.Orientation())); });
}
int tavrine_picture_get_Width(const tavrine_picture* p, int32_t* value) {
    return call(p, [&](const Picture& pic) { put(value, pic.Width()); });
}
int tavrine_picture_get_Height(const tavrine_picture* p, int32_t* value) {
    return call(p, [&](const Picture& pic) { put(value, pic.Height()); });
}
int tavrine_picture_get_BitCount(const tavrine_picture* p, int16_t* value) {
    return call(p, [&](const Picture& pic) { put(value, pic.BitCount()); });
}
int tavrine_picture_get_HasAlpha(const tavrine_picture* p, int* value) {
    return call(p, [&](const Picture& pic) { put(value, pic.HasAlpha() ? 1 : 0); });
}
int tavrine_picture_Row(const tavrine_picture* p, int32_t y, const uint8_t** row) {
    return call(p, [&](const Picture& pic) { put(row, pic.Row(y)); });
}
int tavrine_picture_ReadRowRGB(const tavrine_picture* p, int32_t y, uint8_t* rgb, int* result) {
    return call(p, [&](const Picture& pic) {
        if (!rgb) capi::null_argument("rgb");
        // The return code says whether the call threw, result what ReadRowRGB answered.
        put(result, pic.ReadRowRGB(y, rgb) ? 1 : 0);
    });
}
int tavrine_picture_AlphaRow(const tavrine_picture* p, int32_t y, const uint8_t** row) {
    return call(p, [&](const Picture& pic) { put(row, pic.AlphaRow(y)); });
}

}  // extern "C"
