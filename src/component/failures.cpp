/*
 * Turns failure numbers, caught exceptions and errno values into Errors that carry a number, a
 * description and a cause. make() joins the fixed text of a number with an optional detail, and
 * the other functions build on it. describe() is the last stop for an exception leaving a method,
 * and from_errno() serves the file operations. Both see to it that a cause is present, except that
 * an errno of 0 leaves it unset.
 */
#include "component/failures.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "component/resize_state.hpp"

namespace tavrine::failure {

const char* text_of(int number) {
    switch (number) {
        case kInvalidArgument: return "Invalid procedure call or argument";
        case kOverflow: return "Overflow";
        case kOutOfMemory: return "Out of memory";
        case kSubscript: return "Subscript out of range";
        case kDivisionByZero: return "Division by zero";
        case kTypeMismatch: return "Type mismatch";
        case kInternal: return "Internal error";
        case kFileNotFound: return "File not found";
        case kDeviceIO: return "Device I/O error";
        case kDiskFull: return "Disk full";
        case kPermissionDenied: return "Permission denied";
        case kPathFileAccess: return "Path/File access error";
        case kPathNotFound: return "Path not found";
        case kObjectNotSet: return "Object variable or With block variable not set";
        case kInvalidPicture: return "Invalid picture";
        default: return "";
    }
}

Error make(int number, const std::string& detail) {
    std::string text = text_of(number);
    if (!detail.empty()) text += ": " + detail;
    return Error(number, std::move(text));
}

Error no_handles() { return make(kOutOfMemory, "no more drawing handles"); }

// Rethrows the stored exception to sort it by type. An Error keeps its number, bad_alloc becomes
// 7, and other standard exceptions become internal errors with what() as the detail.
Described describe(const std::exception_ptr& e) {
    auto with_cause = [](Error err) {
        if (err.cause.empty()) err.cause = err.description;
        return err;
    };
    try {
        std::rethrow_exception(e);
    } catch (const FixedFailure& f) {
        return {Error(kInvalidPicture, f.text, f.cause.empty() ? f.text : f.cause), true};
    } catch (const Error& err) {
        return {with_cause(err), false};
    } catch (const std::bad_alloc&) {
        return {with_cause(make(kOutOfMemory)), false};
    } catch (const std::exception& x) {
        return {with_cause(make(kInternal, x.what())), false};
    } catch (...) {
    }
    // Reached for a thrown object that is not a standard exception, about which nothing more can
    // be learned.
    return {with_cause(make(kInternal)), false};
}

namespace {

// Looks at the part before the last slash: "pics/a.jpg" checks "pics", and "/a.jpg" checks the
// root, where cutting at the slash would leave an empty name.
bool folder_exists(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return true;  // the working directory
    const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Error from_errno_plain(int err, const std::string& path) {
    const std::string quoted = "'" + path + "'";
    switch (err) {
        case ENOENT:
            // ENOENT alone does not tell whether the file or its folder is missing, so the folder
            // is checked now.
            return folder_exists(path) ? make(kFileNotFound, quoted)
                                       : make(kPathNotFound, "no folder for " + quoted);
        case ENOTDIR: return make(kPathNotFound, quoted);
        case EACCES:
        case EPERM:
        case EROFS: return make(kPermissionDenied, quoted);
        case EISDIR: return make(kPathFileAccess, quoted + " is a directory");
        case ENOSPC:
        case EDQUOT: return make(kDiskFull, quoted);
        case ENOMEM: return make(kOutOfMemory, quoted);
        default:
            return make(kPathFileAccess,
                        quoted + (err ? std::string(" (") + std::strerror(err) + ")" : ""));
    }
}

}  // namespace

Error from_errno(int err, const std::string& path) {
    Error e = from_errno_plain(err, path);
    // The cause keeps the system's own wording, which the mapping to a few numbers would lose.
    if (err) e.cause = "'" + path + "': " + std::strerror(err);
    return e;
}

}  // namespace tavrine::failure
