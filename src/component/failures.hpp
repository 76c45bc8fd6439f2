// The descriptions of the failure numbers (tavrine/error.hpp) and the Errors the component's
// own steps raise; every method reports them through Resize's failure convention.
#pragma once

#include <exception>
#include <string>

#include "tavrine/error.hpp"

namespace tavrine::failure {

// The description of a failure number ("" for one it does not know).
const char* text_of(int number);

// Error(number, text) or, with a detail, Error(number, "text: detail").
Error make(int number, const std::string& detail = {});

// Error 7 for a drawing handle the handle table had no room for.
Error no_handles();

// Any failure raised in a method as an Error with its cause (the description when the failure
// names none). A FixedFailure (fixed = true) keeps its text as the description and takes 481.
struct Described {
    Error error;
    bool fixed;
};
Described describe(const std::exception_ptr& e);
inline std::string cause_of(const std::exception_ptr& e) { return describe(e).error.cause; }

// An errno from a file operation on path, as one of the file numbers (53 to 76). For ENOENT the
// folder is looked at: a missing folder is 76, a missing file 53.
Error from_errno(int err, const std::string& path);

}  // namespace tavrine::failure
