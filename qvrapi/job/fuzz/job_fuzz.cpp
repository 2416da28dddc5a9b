// Decodes arbitrary bytes as a Job, the way a daemon reads one from a peer
// or from its spool. The first byte chooses the coding (standard or
// compact) and the stream's route word, the second the peer version; the
// rest is the body of one record. Whatever the bytes, the reading must
// fail or succeed without crashing or leaking, and a job it keeps must
// encode again.
#include "support/FuzzRecord.h"
#include "job/Job.h"
#include "util/Printer.h"

namespace {

const int versions[] = {-1, 99, 150, 200, 230};
const int routeWords[] = {0, 0x26000000, 0x27000000, 0x2100001f};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Printer::setDefPrinter(nullptr);
    // Filed machines the step's status set may name.
    Machine::get_machine("hosta");
    Machine::get_machine("hostb");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1 << 20)) return 0;
    FuzzRecord record(data + 2, size - 2);
    {
        bool fast = data[0] & 1;
        QvStream in(record.data(), XDR_DECODE);
        in.peerVersion(versions[data[1] % 5]);
        in.routeFlag(routeWords[(data[0] >> 1) & 3]);
        in.refreshRoute((data[0] >> 3) % 3);
        Job* job = Job::allocate();
        job->get_ref("fuzz");
        if (fast ? job->routeFastPath(in) : job->route(in)) encodeAgain(*job, fast, &in);
        job->rel_ref("fuzz");
    }
    return 0;
}
