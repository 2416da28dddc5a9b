// What one run of a query brought: its objects in answer order (each held
// once, released when the answer goes) with the NULL-terminated array the
// caller is given, and the integer that ended the reply. An answer is
// filled whole or not at all: a reader that fails empties it.
#ifndef QV_QVRAPI_API_API_ANSWER_H
#define QV_QVRAPI_API_API_ANSWER_H

#include <cstddef>
#include <unordered_map>
#include <vector>

class Context;
class QrmStat;

// ClusterMachineList and ClusterMachine are parts of a cluster (its list of
// unavailable machines and their records), held but never in the array.
enum class ApiObjectKind {
    Region,
    Job,
    Machine,
    MachineGroup,
    Cluster,
    JobSummary,
    QrmStat,
    ClusterMachineList,
    ClusterMachine
};

const char* apiObjectKindName(ApiObjectKind kind);

class ApiAnswer {
public:
    ApiAnswer() = default;
    ~ApiAnswer() { clear(); }
    ApiAnswer(const ApiAnswer&) = delete;
    ApiAnswer& operator=(const ApiAnswer&) = delete;

    struct Held {
        ApiObjectKind kind;
        void* shown;       // what the caller's array holds (a Job*, a QvMachine*, ...)
        Context* context;  // the reference held; null for a QrmStat
        bool listed;       // in the caller's array
    };

    // Takes a reference on `context`, which the caller sees as `shown`.
    void add(ApiObjectKind kind, void* shown, Context* context);
    void add(QrmStat* stat);  // owned from now on
    // A part of an object already added: found, never in the array.
    void addPart(ApiObjectKind kind, void* shown, Context* owner);
    // Releases every object.
    void clear();

    int size() const { return (int)held.size(); }
    const std::vector<Held>& objects() const { return held; }
    // The object the caller sees as `shown`, null when this answer has none.
    const Held* find(const void* shown) const;
    // The caller's array, null when the answer holds nothing. Made once;
    // stays valid until the answer goes.
    void** array();

    bool ended = false;  // the ending integer came
    int ending = -1;

private:
    std::vector<Held> held;
    // Where each shown object is in `held`: the value calls look objects up
    // one value at a time, so a scan would make a listing quadratic.
    std::unordered_map<const void*, std::size_t> by_shown;
    std::vector<void*> shown_array;
};

#endif
