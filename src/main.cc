#include "host.h"

// The browser's command-line arguments carry nothing the host needs.
int main() {
  quelt::run_host();
  return 0;
}
