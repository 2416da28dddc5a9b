/*
 * Encodes machine groups into a datum as pairs of name and group, closed by the word END. The
 * first failure stops the writing and makes the result 0, but the loop still visits the remaining
 * groups.
 */
#include "config/MachineGroupBuffer.h"

#include <vector>

#include "config/QvMachineGroup.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

int bufferMachineGroups(datum& data, int route_word, const std::function<bool(QvMachineGroup&)>& keep) {
    const char* label = "int bufferMachineGroups(datum&, int, const std::function<bool(QvMachineGroup&)>&)";
    QvStream buf(&data, XDR_ENCODE);
    buf.routeFlag(route_word);
    std::vector<QvMachineGroup*> groups = QvMachineGroup::machineGroups();
    int ok = 1;
    for (QvMachineGroup* g : groups) {
        // An empty keep accepts every group.
        if (ok && (!keep || keep(*g))) {
            string name = g->getName();
            if (!buf.route(name)) {
                dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to buffer machine group name.\n");
                ok = 0;
            } else {
                dprintfx(D_FULLDEBUG, "FORWARD_STARTD_INFO: Buffer machine group name %s success.\n", name.c_str());
                if (!g->route(buf)) {
                    dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to buffer QvMachineGroup.\n");
                    ok = 0;
                }
            }
        }
        // Each listed group carries a reference to give back, written or not, which is why a
        // failure does not break out of the loop.
        g->rel_ref(label);
    }
    if (!ok) return 0;
    // No count is written ahead of the groups, so this word is what marks their end.
    string end("END");
    if (!buf.route(end)) {
        dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to buffer END.\n");
        return 0;
    }
    return buf.close();
}
