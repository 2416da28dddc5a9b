// The fake start daemon's keyboard side: a Unix datagram listener at
// "<COMM>/Quivr_startd_dgram", where the keyboard idle daemon of its
// machine sends its activity datagrams (28, the header alone). Each
// datagram's credential is verified by the framework's datagram listener
// before it runs. Journal line per datagram:
//   code=28 from=<machine> version=<v> user=<verified user or ->
#ifndef QV_TESTS_FAKES_FAKE_STARTD_KEYBOARD_H
#define QV_TESTS_FAKES_FAKE_STARTD_KEYBOARD_H

#include <functional>
#include <string>

class CommandTable;

namespace fakestartd {

// The handler of 28 in `table`; `journal` writes a line.
void addKeyboardHandler(CommandTable* table, std::function<void(const std::string&)> journal);
// Starts the datagram listener in the communication directory `comm`.
// 0, or -1 when its thread could not be started.
int startKeyboardListener(const std::string& comm);

}  // namespace fakestartd

#endif
