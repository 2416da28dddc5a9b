// A daemon's dispatch table: for each AllCommands code it accepts, the
// transaction's name and its CommandDriver<T>::run. One per process, made by
// the process framework and filled by the daemon's initialize before any
// listener runs; read-only (and so safe from every thread) afterwards.
#ifndef QV_FWORK_COMMAND_TABLE_H
#define QV_FWORK_COMMAND_TABLE_H

#include "fwork/AllCommands.h"
#include "fwork/SecuritySenderClass.h"
#include "util/String.h"

class Machine;
class QvStream;

typedef int (*CommandRunFunction)(QvStream& stream, Machine* machine, void* parm);

struct CommandTableMember {
    string name;
    CommandRunFunction run = nullptr;  // null: the code is not accepted
    // Who may send it; checked on verified connections only (credentials
    // on). Daemons only unless the entry says otherwise: an entry that
    // forgot its class is closed, not open.
    SenderClass sender = SENDER_DAEMON;
};

class CommandTable {
public:
    // One member per code 0 .. size - 1; every member starts empty.
    explicit CommandTable(int size = AllCommandsHighEnd);
    ~CommandTable();
    CommandTable(const CommandTable&) = delete;
    CommandTable& operator=(const CommandTable&) = delete;

    int size() const { return table_size; }

    // Fills the member of `code`. 0, or -1 when the code is outside the
    // table (nothing changes).
    int set(int code, const char* name, CommandRunFunction run,
            SenderClass sender = SENDER_DAEMON);
    // The member of `code` when the code is accepted (it has a function);
    // null for a code outside the table or without a function.
    const CommandTableMember* lookup(int code) const;

private:
    int table_size;
    CommandTableMember* table;
};

#endif
