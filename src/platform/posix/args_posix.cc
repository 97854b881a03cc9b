#include "platform/args.h"

namespace quelt::platform {

std::vector<Path> program_arguments(int argc, char** argv) {
  std::vector<Path> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace quelt::platform
