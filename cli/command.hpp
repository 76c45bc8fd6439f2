// Subcommands of the tavrine command register themselves here.
#pragma once

#include <string>
#include <vector>

namespace tavrine::cli {

struct Command {
    const char* name;
    const char* summary;  // one line for the overview
    int (*run)(const std::vector<std::string>& args);  // args after the subcommand name
};

void register_command(const Command& c);
const std::vector<Command>& commands();

struct Registrar {
    explicit Registrar(const Command& c) { register_command(c); }
};

}  // namespace tavrine::cli
