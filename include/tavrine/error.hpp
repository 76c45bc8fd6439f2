// The one failure type of the library: a number and a description, as hosts read them.
#pragma once

#include <exception>
#include <string>

namespace tavrine {

struct Error : std::exception {
    Error(int n, std::string d) : number(n), description(std::move(d)) {}
    const char* what() const noexcept override { return description.c_str(); }

    int number;
    std::string description;
};

}  // namespace tavrine
