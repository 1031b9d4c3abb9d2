// toml++'s own implementation, compiled once into the program: loading it as a shared library
// cost every start of the program, including the many that never read a TOML file.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
