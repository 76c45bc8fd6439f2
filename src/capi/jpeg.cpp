// The C interface of cJpeg: one function per member.
#include "capi/capi.hpp"

using namespace tavrine;
using capi::call;
using capi::need;
using capi::put;

namespace {

// Gives a C host a JPEG encoder behind a handle: set quality, comment and sampling, sample the
// pixels, then save to a file or to memory. Both ways of saving to memory share save_bytes, which
// takes the cJpeg member to run as a pointer. Memory handed out is a malloc'ed copy that the host
// releases with tavrine_free.
int save_bytes(tavrine_jpeg* j, unsigned char** data, size_t* size, Bytes (cJpeg::*save)()) {
    // Reset before the handle is checked, so that a failed save leaves null and 0 and never an old
    // pointer the host might free again.
    if (data) *data = nullptr;
    put(size, std::size_t(0));
    return call(j, [&](cJpeg& o) {
        // Tested before the save, so no encoding is done for a result nobody can receive.
        if (!data) capi::null_argument("data");
        const Bytes b = (o.*save)();
        *data = capi::copy_bytes(b.data(), b.size());
        put(size, b.size());
    });
}

}  // namespace

extern "C" {

tavrine_jpeg* tavrine_jpeg_create(void) {
    tavrine_jpeg* j = nullptr;
    // When new throws, j stays null and the thread's record holds the reason.
    capi::run(capi::thread_error(), [&] { j = new tavrine_jpeg; });
    return j;
}

void tavrine_jpeg_destroy(tavrine_jpeg* j) { delete j; }

int32_t tavrine_jpeg_error(const tavrine_jpeg* j, const char** text) {
    return capi::error_of(j, text);
}

int tavrine_jpeg_set_Quality(tavrine_jpeg* j, int32_t value) {
    return call(j, [&](cJpeg& o) { o.Quality(value); });
}
int tavrine_jpeg_get_Quality(const tavrine_jpeg* j, int32_t* value) {
    return call(j, [&](const cJpeg& o) { put(value, o.Quality()); });
}
int tavrine_jpeg_set_Comment(tavrine_jpeg* j, const char* value) {
    return call(j, [&](cJpeg& o) { o.Comment(need(value, "value")); });
}
int tavrine_jpeg_get_Comment(const tavrine_jpeg* j, char** value) {
    // With a null value put_text makes no copy, so nothing leaks.
    return call(j, [&](const cJpeg& o) { capi::put_text(value, o.Comment()); });
}

int tavrine_jpeg_SetSamplingFrequencies(tavrine_jpeg* j, int32_t H1, int32_t V1, int32_t H2,
                                        int32_t V2, int32_t H3, int32_t V3) {
    return call(j, [&](cJpeg& o) { o.SetSamplingFrequencies(H1, V1, H2, V2, H3, V3); });
}

int tavrine_jpeg_SampleHDC(tavrine_jpeg* j, uint32_t lHDC, int32_t lWidth, int32_t lHeight,
                           int32_t lSrcLeft, int32_t lSrcTop, int32_t* result) {
    return call(j, [&](cJpeg& o) { put(result, o.SampleHDC(lHDC, lWidth, lHeight, lSrcLeft, lSrcTop)); });
}

int tavrine_jpeg_SaveFile(tavrine_jpeg* j, const char* FileName, int32_t* result) {
    // The null check runs inside the body, so its error lands in the encoder's own record.
    return call(j, [&](cJpeg& o) { put(result, o.SaveFile(need(FileName, "FileName"))); });
}


int tavrine_jpeg_SaveBinary(tavrine_jpeg* j, unsigned char** data, size_t* size) {
    return save_bytes(j, data, size, &cJpeg::SaveBinary);
}

int tavrine_jpeg_SaveStream(tavrine_jpeg* j, unsigned char** data, size_t* size) {
    return save_bytes(j, data, size, &cJpeg::SaveStream);
}

}  // extern "C"
