// A shared library opened on first use instead of at start: libraries that only some jobs need
// (downloads, HEIF/AVIF) and that bring dozens of their own would otherwise be mapped and
// relocated by every process, also one that makes a thumbnail of a JPEG.
#pragma once

#include <string>

namespace tavrine::platform {

// Opens soname (the versioned runtime name, "libcurl.so.4") and finds functions in it. The
// library stays loaded for the process once every function was found.
class RuntimeLibrary {
public:
    explicit RuntimeLibrary(const char* soname);
    ~RuntimeLibrary();  // closes the library when it failed
    RuntimeLibrary(const RuntimeLibrary&) = delete;
    RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;

    // Sets f to the function name, or to null (and Cause to say so).
    template <class F>
    void Bind(F& f, const char* name) {
        f = reinterpret_cast<F>(find(name));
    }

    // Empty while the library is open and every function bound so far was found; otherwise
    // why not, the first fault only ("libheif.so.1: cannot open shared object file: ...").
    const std::string& Cause() const { return cause_; }

private:
    void* find(const char* name);

    std::string soname_;
    void* handle_ = nullptr;
    std::string cause_;
};

// The body of a table of a library's functions. LIST(X) names them as X(prefix_, name): the
// member `name` has the type of the header's prefix_name. `cause` is empty when the library
// is open and has them all.
#define TAVRINE_TABLE_MEMBER(prefix, name) decltype(&::prefix##name) name = nullptr;
#define TAVRINE_TABLE_BIND(prefix, name) lib.Bind(name, #prefix #name);
#define TAVRINE_FUNCTION_TABLE(LIST)                   \
    LIST(TAVRINE_TABLE_MEMBER)                         \
    std::string cause;                                 \
    void Bind(::tavrine::platform::RuntimeLibrary& lib) { LIST(TAVRINE_TABLE_BIND) }

// Such a table, filled from soname.
template <class Table>
Table open_functions(const char* soname) {
    Table table;
    RuntimeLibrary lib(soname);
    table.Bind(lib);
    table.cause = lib.Cause();
    return table;
}

// Such a table of the library Table::soname, filled once, on whichever thread asks first.
template <class Table>
const Table& opened() {
    static const Table table = open_functions<Table>(Table::soname);
    return table;
}

}  // namespace tavrine::platform
