// A step from another cluster: its machines from each cluster's share, and
// the checks of its class on this cluster.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "WmStep.h"
#include "config/QvConfig.h"
#include "config/QvMCluster.h"
#include "config/QvStanza.h"
#include "job/ConsumableResourceParser.h"
#include "job/Node.h"
#include "job/QvLimit.h"
#include "job/QvResourceReq.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "util/Dprintf.h"

namespace {

bool scaleAcross(Step& step) { return (step.stepVars()->flags() & StepVars::STEPVARS_FLAG_SCALE_ACROSS) != 0; }

// "[[h:]m:]s" as seconds; -1 for none or anything else.
long long limitSeconds(const char* text) {
    while (*text == ' ') text++;
    // An empty text is no limit, which callers tell from a limit of 0 by the sign.
    if (*text == '\0') return -1;
    long long total = 0;
    int parts = 0;
    const char* at = text;
    while (*at != '\0' && *at != ' ') {
        char* end = nullptr;
        long long part = strtoll(at, &end, 10);
        // No digits at all, a negative part or a fourth part makes the whole text unreadable, so a
        // word such as "unlimited" also gives -1.
        if (end == at || part < 0 || ++parts > 3) return -1;
        // Each further part moves the earlier ones up by a factor of 60: "1:30:00" goes 1, 90,
        // 5400. One part alone is plain seconds.
        total = total * 60 + part;
        at = end;
        if (*at == ':') at++;
        else if (*at != '\0' && *at != ' ') return -1;
    }
    return total;
}

// The class's "hard[,soft]" wall clock limit; a soft limit not given is
// the hard one.
void classLimits(QvStanza& stanza, long long& hard, long long& soft) {
    string text = stanza.text("WALL_CLOCK_LIMIT");
    const char* comma = strchr(text.c_str(), ',');
    // Only the text before the comma is read as the hard limit: "1:00:00,30:00" gives hard 3600
    // and soft 1800.
    string first = comma != nullptr ? string(text.c_str(), (int)(comma - text.c_str())) : text;
    hard = limitSeconds(first.c_str());
    soft = comma != nullptr ? limitSeconds(comma + 1) : hard;
}

// A limit as the messages show it.
string limitText(long long seconds) {
    // Covers the -1 that stands for no limit, which would otherwise print as negative fields.
    if (seconds < 0) return string("unlimited");
    string text;
    // Hours are not wrapped into days: 3601 prints as "01:00:01 (3601 seconds)" and 360000 starts
    // with "100:00:00".
    text.sprintf("%02lld:%02lld:%02lld (%lld seconds)", seconds / 3600, seconds / 60 % 60, seconds % 60, seconds);
    return text;
}

}  // namespace

bool parse_get_class_allow_scale_across(const char* class_name) {
    QvStanza* stanza = QvConfig::get_stanza(class_name, QV_ClassType);
    // A class with no stanza refuses scale-across steps, as does one whose stanza does not allow
    // them.
    return stanza != nullptr && stanza->boolean("ALLOW_SCALE_ACROSS");
}

namespace {

// Each cluster of the step that holds a share, in order.
template <class Visit>
void eachShare(StepClusterSet& clusters, Visit visit) {
    // A cluster without an attribute is passed over without a visit, so callers that count their
    // visits do not count it.
    StepClusterSet::cursor_t cursor = nullptr;
    for (QvMCluster* cluster = clusters.next(cursor); cluster != nullptr; cluster = clusters.next(cursor))
        if (WmClusterAttribute* share = clusters.attribute(cursor)) visit(*cluster, share->machineStatus());
}

}  // namespace

void WmStep::generateMachineList() {
    // Any other step has its machines in its own set already, and they must not be touched.
    if (!scaleAcross(*this) || step_clusters == nullptr) return;
    eachShare(*step_clusters, [&](QvMCluster&, MachineStatusSet& given) {
        MachineStatusSet::cursor_t c = nullptr;
        for (QvMachine* m = given.next(c); m != nullptr; m = given.next(c)) {
            // The first cluster that names a machine wins: a name the
            // step's set holds is not added again.
            MachineStatusSet::cursor_t into = nullptr;
            // The cluster's Status for the machine goes in with it, so the step sees the state
            // that cluster reported. Nothing is cleared first: machines already in the step's set
            // keep their place and Status, and new names follow in cluster order.
            machineStatus().insert_last(*m, given.attribute(c), into);
        }
    });
}

// Unlike generateMachineList, this keeps a name that two clusters share in both of their vectors,
// since each vector stands for one cluster's machines. Indexing makes the vectors, so the caller
// may pass an empty one.
void WmStep::getStartdNodes(Vector<Vector<string>>& nodes) {
    const char* label = "void WmStep::getStartdNodes(Vector<Vector<string>>&)";
    if (!scaleAcross(*this) || step_clusters == nullptr) {
        MachineStatusSet::cursor_t c = nullptr;
        for (QvMachine* m = machineStatus().next(c); m != nullptr; m = machineStatus().next(c))
            nodes[0].insert(m->getName());
        return;
    }
    int i = 0;
    eachShare(*step_clusters, [&](QvMCluster& cluster, MachineStatusSet& given) {
        dprintfx(D_HIERARCHICAL, "%s: Step %s, cluster %s, machine count is %d.\n", label, id().c_str(),
                 cluster.getName().c_str(), given.size());
        MachineStatusSet::cursor_t c = nullptr;
        for (QvMachine* m = given.next(c); m != nullptr; m = given.next(c)) {
            dprintfx(D_HIERARCHICAL, "%s: Step %s, cluster %s, adding machine %s as element %d to vector %d.\n",
                     label, id().c_str(), cluster.getName().c_str(), m->getName().c_str(), nodes[i].size(), i);
            nodes[i].insert(m->getName());
        }
        // Counts a visited cluster even when it gave no machines, so the index follows the
        // cluster's place: shares of 0, 2 and 2 machines fill vectors 1 and 2 and leave vector 0
        // empty.
        i++;
    });
}

// Writes the message only on refusal; on success the caller's text stays as it was.
bool WmStep::validClass(string& message) {
    const string& name = stepVars()->jobClass();
    if (parse_get_class_allow_scale_across(name.c_str())) return true;
    message.sprintf("Class %s does not allow jobs that require scale-across scheduling.\n", name.c_str());
    return false;
}

bool WmStep::validWallClockLimit(string& message) {
    const string& name = stepVars()->jobClass();
    QvStanza* stanza = QvConfig::get_stanza(name.c_str(), QV_ClassType);
    if (stanza == nullptr) {
        // A job of another cluster may name any class: the step fails,
        // the daemon goes on.
        message.sprintf("%s: Unable to find class stanza for class %s.\n", "validWallClockLimit", name.c_str());
        dprintfx(D_ALWAYS, "%s", message.c_str());
        return false;
    }
    long long class_hard, class_soft;
    classLimits(*stanza, class_hard, class_soft);
    const QvLimit& limit = stepVars()->wallClockLimit();
    // Compared only when both sides set a limit: -1 in the step or a negative class value means
    // none. Equal limits pass, so 3600 against 3600 is valid and 3601 is not.
    bool hard_fails = limit.hard != -1 && class_hard >= 0 && limit.hard > class_hard;
    bool soft_fails = limit.soft != -1 && class_soft >= 0 && limit.soft > class_soft;
    if (!hard_fails && !soft_fails) return true;
    string text;
    auto exceeds = [&](const char* kind, long long step_limit, long long class_limit) {
        string sentence;
        sentence.sprintf("The %s wall clock limit, %s, for step %s, exceeds the %s wall clock limit, %s, for "
                         "class %s. ",
                         kind, limitText(step_limit).c_str(), id().c_str(), kind, limitText(class_limit).c_str(),
                         name.c_str());
        // Each sentence ends in a space, so two of them join without further separators.
        text += sentence;
    };
    // Both sentences when both fail, the hard one first.
    if (hard_fails) exceeds("hard", limit.hard, class_hard);
    if (soft_fails) exceeds("soft", limit.soft, class_soft);
    // Assigned only here, so a step within its limits leaves the caller's message alone.
    message = text;
    return false;
}

namespace {

// A class's default requirement text as a list; an unreadable text gives
// none, and so do the entries the parser marks (a repeated name, 0).
void classDefaults(QvStanza& stanza, const char* keyword, ResourceReqList& list) {
    std::vector<ConsumableResourceEntry> entries;
    // An unreadable text returns before anything is added, so the caller sees an empty list, the
    // same as for a class without this keyword.
    if (ParseConsumableResourceNameCount(stanza.text(keyword), entries) != 0) return;
    for (const ConsumableResourceEntry& entry : entries)
        if (!entry.repeated && !entry.zero) list.add(entry.name, entry.amount);
}

// The node and task walks take the visitor as a template parameter, so lambdas that capture local
// flags can be passed directly.
template <class Visit>
void eachNode(Step& step, Visit visit) {
    ContextList<Node>::cursor_t c = nullptr;
    for (Node* node = step.nodes().next(c); node != nullptr; node = step.nodes().next(c)) visit(*node);
}

template <class Visit>
void eachTask(Node& node, Visit visit) {
    ContextList<Task>::cursor_t c = nullptr;
    for (Task* task = node.tasks().next(c); task != nullptr; task = node.tasks().next(c)) visit(*task);
}

}  // namespace

void WmStep::applyClassDefaultResources() {
    const string& name = stepVars()->jobClass();
    if (name.empty()) return;
    QvStanza* stanza = QvConfig::get_stanza(name.c_str(), QV_ClassType);
    if (stanza == nullptr) return;
    ResourceReqList node_defaults, task_defaults;
    classDefaults(*stanza, "DEFAULT_NODE_RESOURCES", node_defaults);
    classDefaults(*stanza, "DEFAULT_RESOURCES", task_defaults);
    // With no defaults to hand out, the walk over nodes and tasks is skipped.
    if (node_defaults.size() == 0 && task_defaults.size() == 0) return;

    // Both flags are settled over the whole step before any default is added. The choice is for
    // the step, not per node or task: one task with a requirement of its own keeps the task
    // defaults from all tasks, and one node requirement other than RDMA does the same for the node
    // defaults.
    bool node_given = false, task_given = false;
    eachNode(*this, [&](Node& node) {
        for (QvResourceReq* req : node.resourceReqs().entries())
            if (req != nullptr && strcmp(req->name().c_str(), "RDMA") != 0) node_given = true;
        // The master task's own requirements count here too, even in a parallel step where it
        // would receive no defaults.
        eachTask(node, [&](Task& task) { task_given = task_given || task.resourceReqs().size() > 0; });
    });
    // Adds to what is there, so a node that asks only for RDMA keeps that entry and gets the
    // defaults after it.
    if (!node_given && node_defaults.size() > 0)
        eachNode(*this, [&](Node& node) { node.resourceReqs().add(node_defaults); });
    // Independent of the node defaults: a step may take one kind and not the other.
    if (task_given || task_defaults.size() == 0) return;
    bool parallel = parallelMode() == Step::PARALLEL;
    eachNode(*this, [&](Node& node) {
        eachTask(node, [&](Task& task) {
            // Only a parallel step leaves its master task out; in any other mode a task of that
            // type gets the defaults like the rest.
            if (parallel && task.taskType() == Task::MASTER) return;
            for (QvResourceReq* req : task_defaults.entries()) task.addResourceReq(req->name(), req->amount());
        });
    });
}
