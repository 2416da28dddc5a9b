/*
 * Receives machine names and protocol versions as two parallel lists and files each version on its
 * machine object. do_command decodes the lists and gives up at the first one that fails;
 * storeVersions then pairs them by position and signals the daemon's waiting threads. Machine
 * locks guard the versions, and the daemon's startd_upd_mtx guards the query flag and the
 * broadcast.
 */
#include "start/ForwardStartdInfoInboundTransaction.h"

#include "WmDaemon.h"
#include "config/QvMachine.h"
#include "fwork/QvStream.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

// With the global lock given up, the locks storeVersions takes are what protects the shared data.
void ForwardStartdInfoInboundTransaction::set_thread_control() { Thread::loseControl(); }

void ForwardStartdInfoInboundTransaction::do_command() {
    const char* label = __PRETTY_FUNCTION__;
    dprintfx(D_JOB | D_FULLDEBUG, "Got ForwardStartdInfoTransaction cmd\n");
    const char* from = machine ? machine->getName().c_str() : "unknown";
    Vector<string> names;
    Vector<int> versions;
    stream->decode();
    if (!(status = stream->route(names))) {
        dprintfx(D_ALWAYS, "%s: Error route mach_list from Resource Manager on %s.\n", label, from);
        return;
    }
    if (!(status = stream->route(versions))) {
        dprintfx(D_ALWAYS, "%s: Error route protocol_list from Resource Manager on %s.\n", label,
                 from);
        return;
    }
    status = stream->skiprecord();
    if (names.size() != versions.size())
        dprintfx(D_ALWAYS,
                 "%s: Resource Manager on %s sent %d machine names and %d versions; only the "
                 "first %d pairs are used.\n",
                 label, from, names.size(), versions.size(),
                 names.size() < versions.size() ? names.size() : versions.size());
    storeVersions(*WmDaemon::theWmDaemon, names, versions);
}

bool ForwardStartdInfoInboundTransaction::storeVersions(WmDaemon& daemon,
                                                        Vector<string>& names,
                                                        Vector<int>& versions) {
    const char* label = "ForwardStartdInfoInboundTransaction::storeVersions";
    bool changed = false;
    // Three names with two versions make two pairs; the third name is ignored.
    int pairs = names.size() < versions.size() ? names.size() : versions.size();
    for (int i = 0; i < pairs; i++) {
        QvMachine* m = dynamic_cast<QvMachine*>(Machine::get_machine(names[i].c_str()));
        // Also null when the machine found is not a QvMachine. Skipping it uses up its version
        // too, so later pairs stay aligned.
        if (m == nullptr) continue;
        int version = versions[i];
        m->lockMachine(label);
        int last = m->getLastKnownVersion();
        if (last == version) {
            dprintfx(D_FULLDEBUG, "%s, mach %s protocol version is not changed from last Tx: %d.\n",
                     label, m->getName().c_str(), version);
        } else {
            dprintfx(D_FULLDEBUG, "%s, mach %s protocol version will be updated from %d to %d.\n",
                     label, m->getName().c_str(), last, version);
            m->setVersion(version);
            changed = true;
        }
        m->unlockMachine(label);
    }
    // Taken once the last machine lock is released, so the two are not nested here. It is held to
    // the return: a thread woken by the broadcast cannot get the mutex back before is_query_on_way
    // is 0.
    MutexLock hold(daemon.startd_upd_mtx);
    if (changed) {
        dprintfx(D_JOB, "%s, broadcast that some nodes protocol version received from resmgr.\n",
                 label);
        daemon.startd_upd_cond.broadcast();
    }
    daemon.is_query_on_way = 0;
    return changed;
}
