/*
 * Journals keyboard datagrams, one line for each handler run, and starts the Unix datagram
 * listener that receives them. The program calls addKeyboardHandler while it initializes and
 * startKeyboardListener once its threads start, so the journal function is in place before a
 * datagram can arrive.
 */
#include "FakeStartdKeyboard.h"

#include <sys/socket.h>

#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/CommandTable.h"
#include "fwork/DaemonNames.h"
#include "fwork/InboundTransAction.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "fwork/UnixListenInfo.h"
#include "thread/Thread.h"

namespace fakestartd {

namespace {

// Kept at file scope because a handler is constructed from a stream and a machine alone; calling
// it while empty would throw std::bad_function_call.
std::function<void(const std::string&)> journal_line;

class FakeKeyboardIn : public InboundTransAction {
public:
    FakeKeyboardIn(QvStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override {
        Thread* self = Thread::getThread();
        Machine* from = self ? self->remoteMachine() : nullptr;
        string user = stream->userName();
        // With no sending machine this gives "from=? version=-1", and an empty user name gives
        // "user=-", so no field is left blank.
        std::string line = "code=" + std::to_string(XEventCmd) +
                           " from=" + (from ? std::string(from->getName().c_str()) : std::string("?")) +
                           " version=" + std::to_string(from ? from->getLastKnownVersion() : -1) +
                           " user=" + (user.length() > 0 ? std::string(user.c_str()) : std::string("-"));
        journal_line(line);
        status = 1;
    }
};

}  // namespace

void addKeyboardHandler(CommandTable* table, std::function<void(const std::string&)> journal) {
    journal_line = std::move(journal);
    table->set(XEventCmd, transaction_name(XEventCmd), CommandDriver<FakeKeyboardIn>::run);
}

int startKeyboardListener(const std::string& comm) {
    // Lives as long as the process, as the fake's other listeners do.
    std::string path = comm + "/" + StartdUnixDgramFileName;
    UnixListenInfo* listener = new UnixListenInfo(path.c_str());
    return listener->startListener(SOCK_DGRAM);
}

}  // namespace fakestartd
