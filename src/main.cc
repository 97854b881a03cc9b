#include "host.h"

// The browser's command-line arguments carry nothing the host needs.
int main() {
  // Nothing may reach standard error, not even an exception's last words.
  try {
    quelt::run_host();
  } catch (...) {
  }
  return 0;
}
