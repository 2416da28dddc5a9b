/*
 * Codes a machine record in memory from a few reported values, and turns a received one back into
 * step counts. Both directions route a QvMachine through a QvStream over a datum, with the route
 * flag set before the object is routed. Each stream sits in an inner block so that it is destroyed
 * before the datum's bytes are copied out or freed.
 */
#include "MachineRecord.h"

#include <cstdlib>

#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "sdo/Element.h"

namespace qvharness {

void setScheddValues(QvMachine& machine, const ScheddReport& r) {
    machine.schedd_state = r.state;
    machine.set_schedd_fenced(r.fenced);
    machine.set_schedd_runs_here(r.runs_here);
    machine.schedd_total_jobs = r.total_jobs;
    machine.schedd_pending = r.pending;
    machine.schedd_remove_pending = r.remove_pending;
    machine.schedd_starting = r.starting;
    machine.schedd_running = r.running;
}

std::vector<unsigned char> machineRecord(const std::string& host, const ScheddReport& r) {
    QvMachine machine;
    machine.setName(host.c_str());
    setScheddValues(machine, r);
    datum data{nullptr, 0};
    bool ok;
    {
        QvStream stream(&data, XDR_ENCODE);
        stream.routeFlag(routeWord(QV_XactSchedd, QV_XactResd, ScheddInfoTransaction));
        ok = machine.route(stream) == 1 && stream.close() == 1;
    }
    std::vector<unsigned char> bytes;
    // A failed coding leaves the vector empty, which is the only sign of failure the caller gets.
    if (ok) bytes.assign(data.dptr, data.dptr + data.dsize);
    free(data.dptr);
    return bytes;
}

std::vector<unsigned char> machineRecord(const std::string& host, int state, int fenced) {
    ScheddReport report;
    report.state = state;
    report.fenced = fenced;
    return machineRecord(host, report);
}

ScheddCounts scheddCountsOf(const Received& record) {
    ScheddCounts counts;
    const std::vector<unsigned>& words = record.body;
    // Word 0 is the opaque's length in bytes and the rest hold its bytes four to a word, so a
    // length of 10 needs at least three more words. A record that is too short returns the default
    // counts, with ok false.
    if (record.malformed || words.empty() || 4 * (words.size() - 1) < words[0]) return counts;
    // The opaque's bytes are the coding as the daemon buffered it, record
    // marks and all.
    datum data;
    data.dsize = (int)words[0];
    data.dptr = static_cast<char*>(malloc(4 * (words.size() - 1)));
    // Unpacks the high byte first: 0x01020304 becomes the bytes 01 02 03 04.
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
    // The counts are copied out before this reference is given up.
    machine->rel_ref(__PRETTY_FUNCTION__);
    free(data.dptr);
    return counts;
}

}  // namespace qvharness
