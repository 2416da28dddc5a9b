// Decodes arbitrary bytes as a Job, the way a daemon reads one from a peer
// or from its spool. The first byte chooses the coding (standard or
// compact) and the stream's route word, the second the peer version; the
// rest is the body of one record. Whatever the bytes, the reading must
// fail or succeed without crashing or leaking, and a job it keeps must
// encode again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fwork/QvStream.h"
#include "job/Job.h"
#include "util/Printer.h"

namespace {

const int versions[] = {-1, 99, 150, 200, 230};
const int routeWords[] = {0, 0x26000000, 0x27000000, 0x2100001f};

void encodeAgain(Job& job, bool fast, int version, int word) {
    datum out;
    {
        QvStream stream(&out, XDR_ENCODE);
        stream.peerVersion(version);
        stream.routeFlag(word);
        if (!(fast ? job.routeFastPath(stream) : job.route(stream))) abort();
        stream.close();
    }
    free(out.dptr);
}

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
    size_t body = size - 2;
    datum record;
    record.dsize = (int)(body + 4);
    record.dptr = static_cast<char*>(malloc(record.dsize));
    uint32_t mark = 0x80000000u | (uint32_t)body;
    record.dptr[0] = (char)(mark >> 24);
    record.dptr[1] = (char)(mark >> 16);
    record.dptr[2] = (char)(mark >> 8);
    record.dptr[3] = (char)mark;
    memcpy(record.dptr + 4, data + 2, body);
    {
        bool fast = data[0] & 1;
        int word = routeWords[(data[0] >> 1) & 3];
        int version = versions[data[1] % 5];
        QvStream in(&record, XDR_DECODE);
        in.peerVersion(version);
        in.routeFlag(word);
        in.refreshRoute((data[0] >> 3) % 3);
        Job* job = Job::allocate();
        job->get_ref("fuzz");
        if (fast ? job->routeFastPath(in) : job->route(in)) encodeAgain(*job, fast, version, word);
        job->rel_ref("fuzz");
    }
    free(record.dptr);
    return 0;
}
