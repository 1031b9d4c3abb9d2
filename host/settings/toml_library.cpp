// toml++'s own implementation, compiled once into the program: loading it as a shared library
// cost every start of the program, including the many that never read a TOML file.
#ifndef TOML_ASSERT
#error "toml++ is compiled with the settings of quorvex_toml (its asserts off), as its users are"
#endif
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
