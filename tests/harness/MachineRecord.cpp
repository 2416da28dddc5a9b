#include "MachineRecord.h"

#include <cstdlib>

#include "config/QvMachine.h"
#include "fwork/QvStream.h"
#include "sdo/Element.h"

namespace qvharness {

ScheddCounts scheddCountsOf(const Received& record) {
    ScheddCounts counts;
    const std::vector<unsigned>& words = record.body;
    if (record.malformed || words.empty() || 4 * (words.size() - 1) < words[0]) return counts;
    // The opaque's bytes are the coding as the daemon buffered it, record
    // marks and all.
    datum data;
    data.dsize = (int)words[0];
    data.dptr = static_cast<char*>(malloc(4 * (words.size() - 1)));
    for (size_t i = 1; i < words.size(); i++)
        for (int j = 0; j < 4; j++) data.dptr[4 * (i - 1) + j] = (char)(words[i] >> (24 - 8 * j) & 0xff);
    QvMachine* machine = new QvMachine();
    machine->get_ref(__PRETTY_FUNCTION__);
    {
        QvStream stream(&data, XDR_DECODE);
        stream.routeFlag((int)record.route_word);
        Element* into = machine;
        counts.ok = Element::route_decode(stream, into) != 0;
    }
    if (counts.ok) {
        counts.idle = machine->schedd_idle;
        counts.pending = machine->schedd_pending;
        counts.starting = machine->schedd_starting;
        counts.running = machine->schedd_running;
    }
    machine->rel_ref(__PRETTY_FUNCTION__);
    free(data.dptr);
    return counts;
}

}  // namespace qvharness
