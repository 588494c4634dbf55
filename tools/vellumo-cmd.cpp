// Runs one command of the command table from a shell:  vellumo-cmd NAME 'JSON-ARGS'
//   exit 0: the JSON value on standard output
//   exit 1: the error text on standard error
//   exit 2: the name is not a command (or the tool was called wrongly)
#include <cstdio>
#include <iostream>
#include <string>

#include "app/commands.hpp"
#include "imaging/pixel_memory.hpp"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: vellumo-cmd NAME ['JSON-ARGS']\n");
        return 2;
    }
    vellumo::pixel_memory::tune_malloc();
    const std::string name = argv[1];
    const std::string args = argc == 3 ? argv[2] : "{}";
    const auto r = vellumo::app::dispatch(name, args);
    switch (r.kind) {
        case vellumo::app::CommandResult::Kind::Value: std::cout << r.value.dump() << "\n"; return 0;
        case vellumo::app::CommandResult::Kind::Error: std::cerr << r.error << "\n"; return 1;
        default: std::cerr << "command " << name << " not found\n"; return 2;
    }
}
