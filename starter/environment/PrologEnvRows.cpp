// The system variables of a step, appended by initPrologEnv in the order of
// the table below. A row marked saved is written to the status file right
// after it is appended, so that a recovering starter can give the epilogs
// the same values without the step's full description; the others (fixed
// texts, the start daemon's port, the starter's own pid) either are
// constants or would be wrong after a restart.
#include <stdlib.h>
#include <unistd.h>

#include "config/QvClass.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "environment/EnvironmentBase.h"
#include "job/Credential.h"
#include "job/HXCData.h"
#include "job/Job.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskVars.h"
#include "util/Dprintf.h"

#ifndef QV_RELEASE_VERSION
// Used when the build does not define the macro itself. A replacement must also be a string
// literal, because the QUIVR_ACTIVE row passes it to the string constructor.
#define QV_RELEASE_VERSION ""
#endif

namespace {

// What the rows read, taken once: any part may be missing (an empty value).
struct StepFacts {
    // A reference, because initPrologEnv returns before building the facts when there is no step.
    // The members below are pointers that may be null, so a row must test them before use or have
    // a `when` that does.
    Step& step;
    Job* job;
    StepVars* vars;
    Task* master;
    QvCluster* cluster;
};

// Hands out one static object, so that varsText can return a reference on both of its branches; a
// reference to a local or temporary string would dangle.
const string& none() {
    static const string empty;
    return empty;
}

// Takes the StepVars accessor as a member pointer, so that the null test is written once for the
// rows that copy a text. The reference may point into the step's own variables and should not
// outlive them.
const string& varsText(const StepFacts& f, const string& (StepVars::*field)() const) {
    return f.vars != nullptr ? (f.vars->*field)() : none();
}

// Two links can be missing here, the master task and its variables, and either one yields the
// empty value. The result is a copy, unlike that of varsText.
string masterVar(const StepFacts& f, const string& (TaskVars::*field)() const) {
    TaskVars* tv = f.master != nullptr ? f.master->taskVars() : nullptr;
    return tv != nullptr ? (tv->*field)() : none();
}

// The MPICH flag is looked at for parallel steps only. A mode outside the three cases gives an
// empty text, and the row is still appended as "QUIVR_STEP_TYPE=" because it has no condition.
string stepType(const StepFacts& f) {
    switch (f.step.parallelMode()) {
    case Step::SERIAL:
        return "SERIAL";
    case Step::PARALLEL:
        return f.vars != nullptr && (f.vars->flags() & StepVars::STEPVARS_FLAG_MPICHJOB) ? "MPICH PARALLEL"
                                                                                           : "PARALLEL";
    case Step::HALVEX:
        return "HALVEX";
    default:
        return "";
    }
}

int classNice(const StepFacts& f) {
    // A class without a stanza of its own reads the default class stanza.
    QvStanza* stanza = QvConfig::get_stanza(varsText(f, &StepVars::jobClass).c_str(), QV_ClassType);
    // With no stanza there is no reference to give back, so this return comes before the rel_ref
    // below.
    if (stanza == nullptr) return 0;
    QvClass* cls = dynamic_cast<QvClass*>(stanza);
    // The value must be read before rel_ref, since the stanza may not be used once the reference
    // is released. A stanza that is not a QvClass is asked for the keyword by name instead.
    int nice = cls != nullptr ? cls->nice() : stanza->integer("NICE");
    stanza->rel_ref(__PRETTY_FUNCTION__);
    return nice;
}

// Needs a step with network usages and a cluster with process tracking enabled; only then is the
// preemption level compared. The null test on the cluster has to stay ahead of the calls through
// it.
bool gangScheduled(const StepFacts& f) {
    if (f.step.networkUsages().empty() || f.cluster == nullptr || !f.cluster->processTrackingEnabled()) return false;
    QvCluster::PmptSupType level = f.cluster->preemptionSupport();
    return level == QvCluster::PMPT_SUP_FULL || level == QvCluster::PMPT_SUP_NO_ADAPTER;
}

bool halvex(const StepFacts& f) { return f.step.parallelMode() == Step::HALVEX; }

// The fallback object is shared by all calls and is not const, so callers must only read the
// result. They detect a missing shape by a node count of 0.
Shape5D& shape(const StepFacts& f) {
    static Shape5D empty;
    return f.vars != nullptr ? f.vars->hxShape() : empty;
}

string joined(const Vector<string>* list, const char* separator) {
    string out;
    if (list == nullptr) return out;
    // The loop only reads the entries; the cast gives up const for access and must not be used to
    // change the step's list.
    Vector<string>& entries = const_cast<Vector<string>&>(*list);
    for (int i = 0; i < entries.size(); i++) {
        if (i > 0) out += separator;
        out += entries[i];
    }
    return out;
}

// A small shape is written with its size in each of DIMENSIONS, any other with its midplane count
// in each of CONNECTED_DIMENSIONS. Leading values 4, 2 and 1 begin the text "4x2x1". A node count
// of 0 gives an empty text.
string hxShape(const StepFacts& f) {
    const Shape5D& s = shape(f);
    string out;
    if (s.getNodeCount() == 0) return out;
    bool small = s.isSmall();
    int dimensions = small ? Shape5D::DIMENSIONS : Shape5D::CONNECTED_DIMENSIONS;
    for (int d = 0; d < dimensions; d++) {
        if (d > 0) out += "x";
        out += small ? s.size(d) : s.getMidplaneSize(d);
    }
    return out;
}

// Only large shapes have a text here. The entries follow the same dimension order as the midplane
// sizes in hxShape, but are separated by blanks.
string hxConnectivity(const StepFacts& f) {
    const Shape5D& s = shape(f);
    string out;
    if (s.getNodeCount() == 0 || !s.isLarge()) return out;
    for (int d = 0; d < Shape5D::CONNECTED_DIMENSIONS; d++) {
        if (d > 0) out += " ";
        out += enum_to_string(s.connectivity(d));
    }
    return out;
}

// Also guards the QV_DSTG_IN_EXIT_CODE row, whose value function uses f.vars without a test of its
// own; the null check must stay. That function takes bits 8 to 15 of the status, so 0x0200 becomes
// 2.
bool stageInDependent(const StepFacts& f) {
    return f.vars != nullptr && (f.vars->flags() & StepVars::STEPVARS_FLAG_DSTG_DEPENDENT) &&
           !f.vars->dstgDependency().empty();
}

bool needsAffinity(const StepFacts& f) { return f.step.rsetReq().needsAffinity(); }
// The two RM_MEM_AFFINITY rows exclude each other: with affinity needed exactly one applies,
// without it neither does.
bool needsMemAffinity(const StepFacts& f) { return needsAffinity(f) && f.step.rsetReq().needsMemAffinity(); }

// One row: the entry is name "=" value(), or name alone when there is no
// value function; `when` null means always. `note` is logged before the
// entry; `own_env` also puts it in the starter's own environment. A row
// without a name stands for the thread and affinity rules.
struct Row {
    // For a row with own_env this must be a bare name, since it goes to setenv, which rejects a
    // name containing "=".
    const char* name;
    // A plain function pointer, so a lambda in the table cannot capture anything; whatever it
    // needs has to come through StepFacts.
    string (*value)(const StepFacts&);
    // Runs before note and value, which may therefore rely on what it has established.
    bool (*when)(const StepFacts&);
    bool saved;
    void (*note)(const StepFacts&);
    bool own_env;
};

// Entries are appended in this order, so moving a row changes the order of the list and of the
// saved records.
const Row ROWS[] = {
    {"ZR_RM_BATCH=yes", nullptr, nullptr, false, nullptr, false},
    {"QUIVRBATCH=yes", nullptr, nullptr, false, nullptr, false},
    {"QUIVR_ACTIVE", [](const StepFacts&) { return string(QV_RELEASE_VERSION); }, nullptr, false, nullptr, false},
    {"QUIVR_COMM_DIR", [](const StepFacts& f) { return f.cluster != nullptr ? f.cluster->get_comm_directory() : none(); },
     nullptr, false, nullptr, false},
    {"QUIVR_STEP_ID", [](const StepFacts& f) { return f.step.id(); }, nullptr, true, nullptr, false},
    {"QUIVR_STEP_NUMBER", [](const StepFacts& f) { return string(f.step.number()); }, nullptr, true, nullptr, false},
    {"QUIVR_JOB_NAME", [](const StepFacts& f) { return f.job != nullptr ? f.job->name() : none(); }, nullptr, true,
     nullptr, false},
    {"QUIVR_STEP_NAME", [](const StepFacts& f) { return f.step.name(); }, nullptr, true, nullptr, false},
    {"QUIVR_STEP_OWNER",
     [](const StepFacts& f) {
         Credential* c = f.job != nullptr ? f.job->credential() : nullptr;
         return c != nullptr ? c->userName() : none();
     },
     nullptr, true, nullptr, false},
    {"QUIVR_STEP_COMMAND", [](const StepFacts& f) { return masterVar(f, &TaskVars::executable); },
     [](const StepFacts& f) { return f.master != nullptr; }, true, nullptr, false},
    {"QUIVR_STEP_ARGS", [](const StepFacts& f) { return masterVar(f, &TaskVars::execArgs); },
     [](const StepFacts& f) { return f.master != nullptr; }, true, nullptr, false},
    {"QUIVR_STEP_IN", [](const StepFacts& f) { return varsText(f, &StepVars::input); }, nullptr, true, nullptr, false},
    {"QUIVR_STEP_OUT", [](const StepFacts& f) { return varsText(f, &StepVars::output); }, nullptr, true, nullptr,
     false},
    {"QUIVR_STEP_ERR", [](const StepFacts& f) { return varsText(f, &StepVars::error); }, nullptr, true, nullptr, false},
    {"QUIVR_STEP_INITDIR", [](const StepFacts& f) { return varsText(f, &StepVars::initialDir); }, nullptr, true,
     nullptr, false},
    {"QUIVR_STEP_CLASS", [](const StepFacts& f) { return varsText(f, &StepVars::jobClass); }, nullptr, true, nullptr,
     false},
    {"QUIVR_STEP_ACCT", [](const StepFacts& f) { return varsText(f, &StepVars::accountNo); }, nullptr, true, nullptr,
     false},
    {"QUIVR_STEP_GROUP", [](const StepFacts& f) { return varsText(f, &StepVars::group); }, nullptr, true, nullptr,
     false},
    {"QUIVR_STEP_TYPE", stepType, nullptr, true, nullptr, false},
    {"QUIVR_STARTD_PORT",
     [](const StepFacts& f) { return f.cluster != nullptr ? string(f.cluster->get_startd_stream_port()) : none(); },
     nullptr, false, nullptr, false},
    {"QUIVR_STEP_NICE", [](const StepFacts& f) { return string(classNice(f)); }, nullptr, false, nullptr, false},
    {"QUIVR_PID", [](const StepFacts&) { return string((int)getpid()); }, nullptr, false, nullptr, false},
    {"GANG_SCHEDULER=enabled", nullptr, gangScheduled, false,
     [](const StepFacts&) { dprintfx(D_JOB, "Setting environment variable to enable preemption in ZOR.\n"); },
     false},
    {"MEMORY_AFFINITY=MCM", nullptr, needsMemAffinity, false,
     [](const StepFacts&) { dprintfx(D_ALWAYS, "adding MEMORY_AFFINITY=MCM to prolog env list\n"); }, false},
    {"RM_MEM_AFFINITY=yes", nullptr, needsMemAffinity, false, nullptr, false},
    {"RM_MEM_AFFINITY=no", nullptr,
     [](const StepFacts& f) { return needsAffinity(f) && !f.step.rsetReq().needsMemAffinity(); }, false, nullptr,
     false},
    {"QUIVR_HX_BLOCK", [](const StepFacts& f) { return varsText(f, &StepVars::hxBlock); }, halvex, true, nullptr,
     true},
    {"QUIVR_HX_SIZE",
     [](const StepFacts& f) {
         // A count of 0 becomes an empty value rather than "0"; the entry itself is still appended
         // for a HALVEX step.
         long long count = shape(f).getNodeCount();
         return count != 0 ? string(count) : none();
     },
     halvex, true, nullptr, true},
    {"QUIVR_HX_SHAPE", hxShape, halvex, true, nullptr, false},
    {"QUIVR_HX_CONNECTIVITY", hxConnectivity, halvex, true, nullptr, false},
    {"QUIVR_HX_MPS", [](const StepFacts& f) { return joined(f.vars ? &f.vars->hxMidplanes() : nullptr, ","); },
     halvex, true, nullptr, false},
    {"QUIVR_HX_IOLINKS", [](const StepFacts& f) { return joined(f.vars ? &f.vars->hxIoLinks() : nullptr, ","); },
     halvex, true, nullptr, false},
    {"QV_DSTG_IN_EXIT_CODE", [](const StepFacts& f) { return string((f.vars->dstgInExitStatus() >> 8) & 0xff); },
     stageInDependent, true, nullptr, false},
    {nullptr, nullptr, [](const StepFacts& f) { return f.step.rsetReq().pcoreReq().parallelThreads() > 0; }, true,
     nullptr, false},
    {"MP_USE_BULK_XFER=yes", nullptr, [](const StepFacts& f) { return (f.step.flags() & Step::FLAG_BULKXFER) != 0; },
     true, nullptr, false},
};

}  // namespace

// A null step adds nothing and still counts as success. The unnamed string argument is left
// untouched.
int EnvironmentBase::initPrologEnv(Step* step, StatusFile* status, string&) {
    if (step == nullptr) return RC_OK;
    // Filled by position, so the order must match the members of StepFacts.
    StepFacts facts{*step, step->job(), step->stepVars(), step->masterTask(), QvConfig::this_cluster};
    for (const Row& row : ROWS) {
        if (row.when != nullptr && !row.when(facts)) continue;
        // Tested before the name is turned into a string, which a null pointer would not survive.
        // For such a row only `when` is honoured; its other fields are not read.
        if (row.name == nullptr) {
            addThreadEntries(step, status);
            continue;
        }
        if (row.note != nullptr) row.note(facts);
        string entry(row.name);
        // Declared outside the branch because setenv below needs the value without the name.
        string value;
        // The "=" is added even when the value is empty, so the variable is then set but empty
        // rather than absent.
        if (row.value != nullptr) {
            value = row.value(facts);
            entry += "=";
            entry += value;
        }
        // An entry takes exactly one of the two paths: QUIVR_STEP_ID goes through addSaved with
        // the status file, QUIVR_PID straight into prolog_env.
        if (row.saved) addSaved(entry, status);
        else prolog_env.insert(entry);
        // setenv keeps a copy of its own for the life of the process.
        if (row.own_env) setenv(row.name, value.c_str(), 1);
    }
    return RC_OK;
}
