// tesmar-shim: the launcher installed on the PATH as `tesmar` (see launcher.hpp).
#include <string>
#include <vector>

#include "launcher/launcher.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tesmar::launcher::run_launcher(args, tesmar::launcher::Environment::from_process());
}
