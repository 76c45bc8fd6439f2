#include "platform/runtime_library.hpp"

#include <dlfcn.h>

namespace tavrine::platform {

RuntimeLibrary::RuntimeLibrary(const char* soname) : soname_(soname) {
    // dlerror's text is per thread: it stays the one this call set.
    handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = ::dlerror();
        cause_ = why ? why : soname_ + " cannot be loaded";
    }
}

RuntimeLibrary::~RuntimeLibrary() {
    if (handle_ && !cause_.empty()) ::dlclose(handle_);
}

void* RuntimeLibrary::find(const char* name) {
    if (!handle_) return nullptr;
    void* f = ::dlsym(handle_, name);
    if (!f && cause_.empty()) cause_ = soname_ + " has no function " + name;
    return f;
}

}  // namespace tavrine::platform
