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

// Standard input is about to carry `bytes` more (a large frame's body). Where
// the system lets a pipe hold more at once, this one is made to, so that the
// body costs the writer and us fewer wake-ups; nothing changes otherwise.
void expect_stdin_bytes(size_t bytes);

// Writes all `size` bytes to standard output. Returns false once the stream
// refuses bytes; the caller drops the rest.
bool write_stdout(const char* data, size_t size);

}  // namespace quelt::platform
