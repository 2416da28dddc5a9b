// The copy of a task's output from its connection to standard output, in
// reads of at most TRANSFER_BLOCK bytes, each written at once.
#ifndef QV_COMMANDS_QVSPAWN_TRANSFER_TO_STDOUT_H
#define QV_COMMANDS_QVSPAWN_TRANSFER_TO_STDOUT_H

const int TRANSFER_BLOCK = 8192;

// Copies `fd` to descriptor `out` until the end of its input; with a
// positive `timeout_ms` a wait for input longer than that ends the copy
// too. The bytes copied; -1 when a wait failed; after a read error, the
// count of descriptors the last wait found ready. `name` opens the traces.
long long transferToStdout(int fd, int timeout_ms, const char* name, int out = 1);

#endif
