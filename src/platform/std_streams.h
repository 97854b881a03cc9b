// The process's standard streams as raw byte pipes, and the start-up that
// makes them safe to use. One implementation per platform.
#pragma once

#include <cstddef>

namespace quelt::platform {

// Run once, first thing in main: afterwards standard input and output are
// raw byte streams, a vanished reader cannot kill the process, and the three
// standard slots are occupied so no later handle can take their place.
void prepare_process();

// Reads up to `size` bytes from standard input. Returns the count read; 0
// means the input has ended or failed (callers need not tell them apart).
size_t read_stdin(char* data, size_t size);

// Writes all `size` bytes to standard output. Returns false once the stream
// refuses bytes; the caller drops the rest.
bool write_stdout(const char* data, size_t size);

}  // namespace quelt::platform
