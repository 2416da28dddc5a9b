/*
 * Keeps a fixed-size array of named handlers indexed by command code, filled through set and read
 * through lookup.
 */
#include "fwork/CommandTable.h"

#include "fwork/CommandDriver.h"

CommandTable::CommandTable(int size)
    : table_size(size > 0 ? size : 0), table(new CommandTableMember[size > 0 ? size : 0]) {}

CommandTable::~CommandTable() { delete[] table; }

int CommandTable::set(int code, const char* name, CommandRunFunction run, SenderClass sender) {
    if (code < 0 || code >= table_size) return -1;
    table[code].name = name;
    table[code].run = run;
    table[code].sender = sender;
    return 0;
}

// Gives null both for a code outside 0 to table_size - 1 and for a slot whose run is null, so a
// non-null result has a handler to call.
const CommandTableMember* CommandTable::lookup(int code) const {
    if (code < 0 || code >= table_size || table[code].run == nullptr) return nullptr;
    return &table[code];
}

int commandDriverConnected(const QvStream& stream) { return stream.get_fd() >= 0 ? 1 : 0; }
