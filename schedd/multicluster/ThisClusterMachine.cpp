/*
 * Looks a host up among the configured machine stanzas and yields its machine object only when
 * each check passes.
 */
#include "ThisClusterMachine.h"

#include "config/QvConfig.h"
#include "config/QvMachine.h"
#include "config/QvStanza.h"
#include "fwork/SecurityMachinePolicy.h"

QvMachine* thisClusterMachine(const string& host, bool schedd) {
    const char* label = __PRETTY_FUNCTION__;
    QvStanza* stanza = host.empty() ? nullptr : QvConfig::find_stanza(host.c_str(), QV_MachineType);
    bool fits = stanza != nullptr && SecurityMachinePolicy::clusterOf(host).empty() &&
                (!schedd || stanza->boolean("SCHEDD_RUNS_HERE"));
    // The stanza's reference is dropped only after fits has read SCHEDD_RUNS_HERE from it.
    if (stanza != nullptr) stanza->rel_ref(label);
    return fits ? dynamic_cast<QvMachine*>(Machine::get_machine(host.c_str())) : nullptr;
}
