// The thread and affinity variables of a step with a parallel thread count
// t above 0: OMP_NUM_THREADS, then the processors each task's threads are
// bound to (GOMP_CPU_AFFINITY and KMP_AFFINITY for a serial step, one
// SMPOPTSTASK<k> per numbered instance and SMPOPTSCOUNT for any other).
#include "environment/EnvironmentBase.h"
#include "environment/NumberedInstances.h"

#include <string.h>

#include <vector>

namespace {

string joinedIds(const std::vector<int>& ids) {
    string out;
    for (size_t i = 0; i < ids.size(); i++) {
        if (i > 0) out += ",";
        out += ids[i];
    }
    return out;
}

// t of the n processors, spread: with a stride s = ceil(n / t) the
// positions 0, s, 2s, ... then 1, 1+s, ... until t are taken (all n when
// n <= t), so the threads land as far apart as the list allows.
std::vector<int> spreadPick(Vector<int>& procs, int t) {
    int n = procs.size();
    int s = (n + t - 1) / t;
    std::vector<int> picked;
    for (int start = 0; start < s && (int)picked.size() < t; start++)
        for (int p = start; p < n && (int)picked.size() < t; p += s) picked.push_back(procs[p]);
    return picked;
}

}  // namespace

void EnvironmentBase::addThreadEntries(Step* step, StatusFile* status) {
    int t = step->rsetReq().pcoreReq().parallelThreads();
    if (t <= 0) return;
    string threads("OMP_NUM_THREADS=");
    threads += t;
    // The step's thread count wins over the job command file's own value.
    if (step_env != nullptr) {
        static const char prefix[] = "OMP_NUM_THREADS=";
        for (int i = 0; i < step_env->size(); i++)
            if (strncmp((*step_env)[i].c_str(), prefix, sizeof prefix - 1) == 0) (*step_env)[i] = threads;
    }
    addSaved(threads, status);

    if (step->parallelMode() == Step::SERIAL) {
        Task* master = step->masterTask();
        TaskInstance* first = master != nullptr ? master->getFirstTaskInstance() : nullptr;
        if (first == nullptr || first->getProcIds().size() == 0) return;
        Vector<int>& ids = first->getProcIds();
        std::vector<int> all;
        for (int i = 0; i < ids.size(); i++) all.push_back(ids[i]);
        string list = joinedIds(all);
        string gomp("GOMP_CPU_AFFINITY=");
        gomp += list;
        addSaved(gomp, status);
        string kmp("KMP_AFFINITY=proclist=[");
        kmp += list;
        kmp += "],explicit";
        addSaved(kmp, status);
        return;
    }

    int count = forEachNumberedInstance(*step, [&](int k, TaskInstance& ti) {
        if (ti.getProcIds().size() == 0) return;
        string entry("SMPOPTSTASK");
        entry += k;
        entry += "=parthds=";
        entry += t;
        entry += ":procs=";
        entry += joinedIds(spreadPick(ti.getProcIds(), t));
        addSaved(entry, status);
    });
    string total("SMPOPTSCOUNT=");
    total += count;
    addSaved(total, status);
}
