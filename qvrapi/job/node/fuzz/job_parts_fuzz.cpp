// Decodes arbitrary bytes as the parts of a step: a node list (as a step
// sends its nodes), a node, a status, or a machine status set. The first
// byte chooses the reader and the coding, the second the peer version; the
// rest is the body of one record. Whatever the bytes, the reader must fail
// or succeed without crashing or leaking, and what it holds must encode
// again.
#include "support/FuzzRecord.h"
#include "job/MachineStatusSet.h"
#include "job/Node.h"
#include "job/Status.h"
#include "util/ContextList.h"
#include "util/Printer.h"

namespace {

// Reads into a new object of class T held by one reference, then lets it go.
template <class T>
void readAs(QvStream& in, bool fast) {
    T* object = new T();
    object->get_ref("fuzz");
    if (fast ? object->routeFastPath(in) : object->route(in)) encodeAgain(*object, fast);
    object->rel_ref("fuzz");
}

const int versions[] = {-1, 99, 150, 200, 230};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Printer::setDefPrinter(nullptr);
    // Filed machines the keys may name.
    Machine::get_machine("hosta");
    Machine::get_machine("hostb");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1 << 20)) return 0;
    FuzzRecord record(data + 2, size - 2);
    {
        QvStream in(record.data(), XDR_DECODE);
        in.peerVersion(versions[data[1] % 5]);
        in.refreshRoute((data[0] >> 3) % 3);
        bool fast = data[0] & 1;
        switch ((data[0] >> 1) & 3) {
        case 0:
            readAs<ContextList<Node>>(in, fast);
            break;
        case 1:
            readAs<Node>(in, fast);
            break;
        case 2:
            readAs<Status>(in, fast);
            break;
        default:
            readAs<MachineStatusSet>(in, fast);
            break;
        }
    }
    return 0;
}
