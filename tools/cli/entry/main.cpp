#include "cli/entry/entry.hpp"

int main(int argc, char** argv) { return tesmar::cli::entry::main(argc, argv); }
