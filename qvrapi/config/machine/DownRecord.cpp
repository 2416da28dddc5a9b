/*
 * Reports a daemon that is down through the RAS module, with the wording taken from one of three
 * fixed records.
 */
#include "config/DownRecord.h"

#include "fwork/QvNetProcess.h"
#include "util/RASModule.h"
#include "util/RASMsg.h"
#include "util/String.h"

const DownRecord SCHEDD_DOWN_RECORD = {"QV001000", "Quivr_schedd", "Quivr_schedd on machine ",
                                       " is down.\n"};
const DownRecord STARTD_DOWN_RECORD = {"QV001001", "Quivr_startd", "Quivr_startd on machine ",
                                       " is down.\n"};
const DownRecord REGION_MANAGER_DOWN_RECORD = {
    "QV001003", "Quivr_region_mgr", "Region manager ",
    " is down, marking all the machines reported by this region manager as down.\n"};

// Returns what printVEMBMsg gives, or -1 when there is no module or it is not enabled.
int writeDownRecord(const DownRecord& record, const string& host, const char* program) {
    RASModule* module = RASModule::getDefRASModule();
    if (module == nullptr) return -1;
    int written = -1;
    if (module->isEnvEnabled()) {
        RASMsg msg(RAS_ERROR);
        msg.setEventId("%s", record.event_id);
        msg.setSubject("%s", record.subject);
        msg.setNode("%s", host.c_str());
        QvNetProcess* process = QvNetProcess::theQvNetProcess;
        // Without a net process the host part stays empty, and the reporter reads ":program".
        string me = process != nullptr ? process->myHostName() : string();
        msg.setReporter("%s:%s", me.c_str(), program);
        // For host n1 the schedd record gives "Quivr_schedd on machine n1 is down."
        msg.setMsg("%s%s%s", record.before, host.c_str(), record.after);
        written = module->printVEMBMsg(&msg);
    }
    // The module's reference is given back on the path that writes nothing too.
    module->rel_ref();
    return written;
}
