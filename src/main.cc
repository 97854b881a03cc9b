#include "host.h"

// The browser's command-line arguments steer nothing: they are read only
// for the user's trace, when it is on.
int main(int argc, char** argv) {
  // Nothing may reach standard error, not even an exception's last words.
  try {
    quelt::run_host(argc, argv);
  } catch (...) {
  }
  return 0;
}
