/*
 * Keeps the objects of a reply in `held`, with an index from each shown pointer to its position
 * and an array built on demand for the caller. The adding methods append to `held` and the index
 * together, and clear() gives back what they took.
 */
#include "ApiAnswer.h"

#include "api/QrmStat.h"
#include "sdo/Context.h"

namespace {
const char* LABEL = "ApiAnswer";
}

const char* apiObjectKindName(ApiObjectKind kind) {
    switch (kind) {
    case ApiObjectKind::Region: return "region";
    case ApiObjectKind::Job: return "job";
    case ApiObjectKind::Machine: return "machine";
    case ApiObjectKind::MachineGroup: return "machine group";
    case ApiObjectKind::Cluster: return "cluster";
    case ApiObjectKind::JobSummary: return "job summary";
    case ApiObjectKind::QrmStat: return "resource statistics";
    case ApiObjectKind::ClusterMachineList: return "list of unavailable machines";
    case ApiObjectKind::ClusterMachine: return "unavailable machine";
    }
    return "object";
}

void ApiAnswer::add(ApiObjectKind kind, void* shown, Context* context) {
    context->get_ref(LABEL);
    // The size before the push is the new entry's position. A pointer added twice keeps its first
    // position here, while both entries hold a reference.
    by_shown.emplace(shown, held.size());
    held.push_back(Held{kind, shown, context, true});
    shown_array.clear();
}

void ApiAnswer::add(QrmStat* stat) {
    by_shown.emplace(stat, held.size());
    held.push_back(Held{ApiObjectKind::QrmStat, stat, nullptr, true});
    shown_array.clear();
}

// Takes a reference for each part, because clear() releases one per entry. The built array stays,
// as parts are not in it.
void ApiAnswer::addPart(ApiObjectKind kind, void* shown, Context* owner) {
    owner->get_ref(LABEL);
    by_shown.emplace(shown, held.size());
    held.push_back(Held{kind, shown, owner, false});
}

void ApiAnswer::clear() {
    for (const Held& h : held) {
        // A null context marks a QrmStat, which is deleted through its real type.
        if (h.context != nullptr) h.context->rel_ref(LABEL);
        else delete static_cast<QrmStat*>(h.shown);
    }
    held.clear();
    by_shown.clear();
    shown_array.clear();
}

const ApiAnswer::Held* ApiAnswer::find(const void* shown) const {
    auto at = by_shown.find(shown);
    return at == by_shown.end() ? nullptr : &held[at->second];
}

void** ApiAnswer::array() {
    if (held.empty()) return nullptr;
    // A built array has at least its closing null, so empty means not built yet.
    if (shown_array.empty()) {
        for (const Held& h : held)
            if (h.listed) shown_array.push_back(h.shown);
        shown_array.push_back(nullptr);
    }
    return shown_array.data();
}
