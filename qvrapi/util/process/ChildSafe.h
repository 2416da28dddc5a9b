// Async-signal-safe helpers for the code that runs in a child between fork
// and exec: text formatting into a caller's buffer, write(2) to a descriptor,
// the errno text, and whether the calling process is a child the framework
// forked. Nothing here allocates, locks or touches stdio.
#ifndef QV_QVRAPI_CHILD_SAFE_H
#define QV_QVRAPI_CHILD_SAFE_H

#include <stdarg.h>
#include <stddef.h>

namespace ChildSafe {

size_t length(const char* text);
// Writes all `n` bytes, retrying interrupted and partial writes.
void writeAll(int fd, const char* text, size_t n);
// printf-like formatting of %s %c %d %i %u %x %ld %lu %lx %lld %llu %llx %m
// (the text of errno) and %%; anything else is copied as written. Always
// terminates `buf`; returns the length written (truncated to size - 1).
size_t vformat(char* buf, size_t size, const char* format, va_list args);
size_t format(char* buf, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The errno description without the number, never null.
const char* errorText(int err);

// Set in a child right after the framework forked it, before anything else
// runs there. Credential changes in such a child act on its only thread
// through raw system calls.
void markFrameworkChild();
bool inFrameworkChild();

}  // namespace ChildSafe

#endif
