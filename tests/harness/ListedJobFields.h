// The job fields the job listings and the starter read, as one table: each
// row sets its field on every step of a job (or on the job) to a typical,
// an empty or an extreme value, and reads it back as text, so a test can
// compare a job with the one that came back from a stream or a daemon.
// Header only: the object model's tests read it as well as the harness.
#ifndef QV_TESTS_HARNESS_LISTED_JOB_FIELDS_H
#define QV_TESTS_HARNESS_LISTED_JOB_FIELDS_H

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "job/AdapterReq.h"
#include "job/Job.h"
#include "job/Step.h"

namespace qvharness {

// The three kinds of value a row can write. Each row decides what they mean for its field; EMPTY,
// for example, is -1 for a limit but 1 for an adapter's instances.
enum class ListedValue { TYPICAL, EMPTY, EXTREME };

// One row of the table. `set` writes a value and `read` turns the same field into text, so two
// jobs can be compared as strings without an equality operator on the job classes.
struct ListedField {
    const char* name;
    std::function<void(Job&, ListedValue)> set;
    std::function<std::string(Job&)> read;
};

namespace listed {

// Chooses one of three values by `v`: pick(EMPTY, 4, 0, INT_MAX) gives 0. All three must deduce to
// the same T, so callers that mix types cast them or name T, as in pick<long long>.
template <class T>
T pick(ListedValue v, T typical, T empty, T extreme) {
    return v == ListedValue::TYPICAL ? typical : v == ListedValue::EMPTY ? empty : extreme;
}

// A long text with blanks, punctuation and bytes above 127.
inline std::string extremeText() {
    // Gives 4099 characters. Each third one, starting with the first, is a blank, so the text both
    // begins and ends with one. The others run from 33 to 232, so there is no zero byte to cut the
    // text short at c_str() and no newline to split a line of listedFieldsText().
    std::string s;
    for (int i = 0; i < 4099; i++) s += (char)(i % 3 == 0 ? ' ' : 33 + i % 200);
    return s;
}

inline string text(ListedValue v, const char* typical) {
    // Built on the first call and kept, since many rows ask for the same long text.
    static const std::string extreme = extremeText();
    return string(pick<std::string>(v, typical, "", extreme).c_str());
}

// The list counterpart of text(): two entries, none, or 1000. The extreme list has an empty entry
// first and the long text last, so both ends of the list hold an unusual value.
inline std::vector<std::string> texts(ListedValue v) {
    if (v == ListedValue::TYPICAL) return {"A=1", "PATH=/bin:/usr/bin"};
    if (v == ListedValue::EMPTY) return {};
    std::vector<std::string> many(1000, "V=x");
    many[0] = "";
    many[999] = extremeText();
    return many;
}

// The overloads for string and int must stand above the Vector template. Its call to show(list[i])
// finds them only by being declared earlier, as neither type leads lookup into this namespace.
inline std::string show(const string& s) { return std::string(s.c_str()); }
inline std::string show(int n) { return std::to_string(n); }
// A single function rather than another show() overload, so enumerators, flags and 64-bit values
// all convert to long long without an ambiguous call.
inline std::string num(long long n) { return std::to_string(n); }
template <class T>
std::string show(const Vector<T>& v) {
    // The cast is there only to call size() and []; nothing is written. The leading count tells an
    // empty list, "0:", from a list with one empty text, "1:|". The typical texts read as
    // "2:A=1|PATH=/bin:/usr/bin|".
    Vector<T>& list = const_cast<Vector<T>&>(v);
    std::string out = std::to_string(list.size()) + ":";
    for (int i = 0; i < list.size(); i++) out += show(list[i]) + "|";
    return out;
}
// The resource number is part of the text, so a limit that comes back under another resource
// differs even when both its values match.
inline std::string show(const QvLimit& l) {
    return std::to_string(l.resource) + " " + std::to_string(l.hard) + " " + std::to_string(l.soft);
}
// Joins the request's seven values with commas in a fixed order. The adapterReqs row ends each
// request with "|".
inline std::string show(const AdapterReq& r) {
    return show(r.name()) + "," + show(r.protocol()) + "," + std::to_string(r.subsystem()) + "," +
           std::to_string(r.sharing()) + "," + std::to_string(r.commLevel()) + "," +
           std::to_string(r.instances()) + "," + std::to_string(r.rcxtBlocks());
}

// Every step of the job.
inline std::vector<Step*> steps(Job& job) {
    // Collects the pointers by walking the job's list from a null cursor until next() gives null.
    // The vector only borrows the steps, so it must not be used after the job is gone.
    std::vector<Step*> out;
    JobStepList::cursor_t c = nullptr;
    for (Step* s = job.steps()->next(c); s != nullptr; s = job.steps()->next(c)) out.push_back(s);
    return out;
}
// Calls `f` on the steps in list order with an index from 0. Most rows ignore the index; the
// affinity row uses it to give neighbouring steps different values.
inline void eachStep(Job& job, const std::function<void(Step&, int)>& f) {
    int i = 0;
    for (Step* s : steps(job)) f(*s, i++);
}
// Ends every step's text with ";", so a lost or added step changes the result even if its field is
// empty. Two steps with empty texts read as ";;", and a job without steps as "".
inline std::string readSteps(Job& job, const std::function<std::string(Step&)>& f) {
    std::string out;
    for (Step* s : steps(job)) out += f(*s) + ";";
    return out;
}

// Clears the list first, so a second call replaces the entries instead of adding to them.
inline void setTexts(Vector<string>& list, ListedValue v) {
    list.clear();
    for (const std::string& t : texts(v)) list.insert(string(t.c_str()));
}

// Builds the row of one limit. The outer lambdas copy `which` because they live on in the table
// after this call returns. The inner ones may capture by reference, as they run before eachStep()
// or readSteps() returns. The extreme case passes LLONG_MAX and LLONG_MIN together, so both ends
// of the 64-bit range are covered in one limit.
inline ListedField limitRow(const char* name, StepVars::limit_t which) {
    return {name,
            [which](Job& j, ListedValue v) {
                eachStep(j, [&](Step& s, int) {
                    s.stepVars()->limit(which).set(which, pick<long long>(v, 3600, -1, LLONG_MAX),
                                                   pick<long long>(v, 1800, -1, LLONG_MIN));
                });
            },
            [which](Job& j) { return readSteps(j, [&](Step& s) { return show(s.stepVars()->limit(which)); }); }};
}

}  // namespace listed

// The rows, one per field (the limits one per QvLimit).
inline const std::vector<ListedField>& listedJobFields() {
    using namespace listed;
    // A short name for the rows and for the two macros below, which use V in their lambdas.
    typedef ListedValue V;
// Makes the row of a text field whose setter and getter share one name. The label is made from
// that name too, so label, setter and getter cannot drift apart. This one goes through stepVars(),
// while QV_STEP_TEXT calls the step itself.
#define QV_VARS_TEXT(field, typical)                                                                        \
    ListedField {                                                                                           \
        "StepVars::" #field, [](Job& j, V v) { eachStep(j, [&](Step& s, int) { s.stepVars()->field(text(v, typical)); }); }, \
            [](Job& j) { return readSteps(j, [](Step& s) { return show(s.stepVars()->field()); }); }         \
    }
#define QV_STEP_TEXT(field, typical)                                                              \
    ListedField {                                                                                 \
        "Step::" #field, [](Job& j, V v) { eachStep(j, [&](Step& s, int) { s.field(text(v, typical)); }); }, \
            [](Job& j) { return readSteps(j, [](Step& s) { return show(s.field()); }); }           \
    }
    // Built once, on the first call, and shared by all later callers. The row order is both the
    // order in which setListedFields() writes and the order of lines in listedFieldsText().
    static const std::vector<ListedField> rows = {
        QV_VARS_TEXT(input, "/dev/null"),
        QV_VARS_TEXT(output, "job.$(jobid).out"),
        QV_VARS_TEXT(error, "job.$(jobid).err"),
        QV_VARS_TEXT(shell, "/bin/bash"),
        QV_VARS_TEXT(comment, "nightly run"),
        QV_VARS_TEXT(umask, "rwxr-x---"),
        QV_VARS_TEXT(ckptFile, "run.ckpt"),
        QV_VARS_TEXT(ckptExecuteDir, "/scratch/restart"),
        QV_VARS_TEXT(dstgDependency, "stage_in == 0"),
        QV_VARS_TEXT(parallelPath, "/opt/mpi/bin"),
        QV_STEP_TEXT(dependency, "step0 == 0"),
        QV_STEP_TEXT(taskGeometry, "{(0,1) (2,3)}"),
        QV_STEP_TEXT(preemptionSystemId, "sched-east.3"),
        QV_STEP_TEXT(topologyGroup, "island"),
        QV_STEP_TEXT(topologyRequirement, "island"),
        {"StepVars::environment",
         [](Job& j, V v) { eachStep(j, [&](Step& s, int) { setTexts(s.stepVars()->environment(), v); }); },
         [](Job& j) { return readSteps(j, [](Step& s) { return show(s.stepVars()->environment()); }); }},
        {"StepVars::imageSize",
         [](Job& j, V v) {
             eachStep(j, [&](Step& s, int) { s.stepVars()->imageSize(pick<long long>(v, 20480, 0, LLONG_MAX)); });
         },
         [](Job& j) { return readSteps(j, [](Step& s) { return num(s.stepVars()->imageSize()); }); }},
        {"StepVars::largePage",
         [](Job& j, V v) {
             eachStep(j, [&](Step& s, int) {
                 s.stepVars()->largePage(pick(v, StepVars::QV_LARGE_PAGE_ADVISORY, StepVars::QV_LARGE_PAGE_NONE,
                                              StepVars::QV_LARGE_PAGE_MANDATORY));
             });
         },
         [](Job& j) { return readSteps(j, [](Step& s) { return num(s.stepVars()->largePage()); }); }},
        {"StepVars::flags (restart)",
         [](Job& j, V v) {
             // `restart` is an int, so all three arguments below deduce to int. The extreme value
             // keeps both restart bits and adds two more.
             int restart = StepVars::STEPVARS_FLAG_RESTART | StepVars::STEPVARS_FLAG_RESTART_ON_SAME_NODES;
             eachStep(j, [&](Step& s, int) {
                 s.stepVars()->flags(pick(v, restart, 0, restart | StepVars::STEPVARS_FLAG_RESTART_FROM_CKPT |
                                                             StepVars::STEPVARS_FLAG_DSTG_DEPENDENT));
             });
         },
         [](Job& j) { return readSteps(j, [](Step& s) { return num(s.stepVars()->flags()); }); }},
        limitRow("cpu limit", StepVars::CPU_LIMIT),
        limitRow("file limit", StepVars::FILE_LIMIT),
        limitRow("data limit", StepVars::DATA_LIMIT),
        limitRow("stack limit", StepVars::STACK_LIMIT),
        limitRow("core limit", StepVars::CORE_LIMIT),
        limitRow("rss limit", StepVars::RSS_LIMIT),
        limitRow("nproc limit", StepVars::NPROC_LIMIT),
        limitRow("nofile limit", StepVars::NOFILE_LIMIT),
        limitRow("memlock limit", StepVars::MEMLOCK_LIMIT),
        limitRow("as limit", StepVars::AS_LIMIT),
        limitRow("locks limit", StepVars::LOCKS_LIMIT),
        limitRow("task CPU limit", StepVars::TASK_CPU_LIMIT),
        limitRow("checkpoint time limit", StepVars::CKPT_TIME_LIMIT),
        {"Step::flags (bulk transfer)",
         [](Job& j, V v) {
             eachStep(j, [&](Step& s, int) {
                 // The casts make each argument an int; a bare enumerator beside 0 would leave
                 // pick() with two candidate types.
                 s.flags(pick(v, (int)Step::FLAG_BULKXFER, 0, (int)Step::FLAG_BULKXFER | Step::FLAG_SYSPRIO_FIXED));
             });
         },
         [](Job& j) { return readSteps(j, [](Step& s) { return num(s.flags()); }); }},
        {"Step::rsetReq",
         [](Job& j, V v) {
             eachStep(j, [&](Step& s, int) {
                 // A reference, so the calls below change the step's own requirement and not a
                 // copy.
                 RSetReq& r = s.rsetReq();
                 r.rsetType(pick(v, RSetReq::RSET_USER_DEFINED, RSetReq::RSET_NONE, RSetReq::RSET_CONSUMABLE_CPUS));
                 r.name(text(v, "rset.east"));
                 r.mcmAffinityOptions().clear();
                 // The options were just cleared, and EMPTY leaves them so. TYPICAL inserts 1, 4
                 // and 6, which reads back as "3:1|4|6|"; EXTREME has INT_MIN in place of the 6.
                 if (v != V::EMPTY)
                     for (int o : {1, 4, v == V::EXTREME ? INT_MIN : 6}) r.mcmAffinityOptions().insert(o);
                 r.pcoreReq().pcoreType(pick(v, PCoreReq::PCORE_CORE, PCoreReq::PCORE_NONE, PCoreReq::PCORE_CPU));
                 r.pcoreReq().count(pick(v, 4, 0, INT_MAX));
                 r.pcoreReq().cpusPerCore(pick(v, 2, 0, INT_MAX));
                 r.pcoreReq().parallelThreads(pick(v, 8, 0, INT_MAX));
             });
         },
         [](Job& j) {
             return readSteps(j, [](Step& s) {
                 const RSetReq& r = s.rsetReq();
                 return num(r.rsetType()) + "," + show(r.name()) + "," + show(r.mcmAffinityOptions()) + "," +
                        num(r.pcoreReq().pcoreType()) + "," + num(r.pcoreReq().count()) + "," +
                        num(r.pcoreReq().cpusPerCore()) + "," + num(r.pcoreReq().parallelThreads());
             });
         }},
        {"StepVars::dstgInExitStatus",
         [](Job& j, V v) {
             // 3 << 8 is 768, the wait status of a program that exited with code 3. INT_MIN sets
             // only the sign bit.
             eachStep(j, [&](Step& s, int) { s.stepVars()->dstgInExitStatus(pick(v, 3 << 8, 0, INT_MIN)); });
         },
         [](Job& j) { return readSteps(j, [](Step& s) { return num(s.stepVars()->dstgInExitStatus()); }); }},
        {"StepVars::hxMidplanes and hxIoLinks",
         [](Job& j, V v) {
             eachStep(j, [&](Step& s, int) {
                 setTexts(s.stepVars()->hxMidplanes(), v);
                 setTexts(s.stepVars()->hxIoLinks(), v);
                 // The typical I/O link list gets a third entry, so it reads "3:..." beside
                 // "2:..." for the midplanes. If the two lists were swapped on the way, the text
                 // would show it.
                 if (v == V::TYPICAL) s.stepVars()->hxIoLinks().insert(string("R00-ID-J00"));
             });
         },
         [](Job& j) {
             return readSteps(j, [](Step& s) {
                 return show(s.stepVars()->hxMidplanes()) + "," + show(s.stepVars()->hxIoLinks());
             });
         }},
        {"Step::rsetReq affinity",
         [](Job& j, V v) {
             // In the typical case each step needs affinity but only those with an odd index need
             // memory affinity: step 0 reads "1,0" and step 1 "1,1". Steps that change places
             // therefore show. EMPTY gives "0,0" and EXTREME "1,1" on every step.
             eachStep(j, [&](Step& s, int i) {
                 s.rsetReq().needsAffinity(v != V::EMPTY);
                 s.rsetReq().needsMemAffinity(v == V::EXTREME || (v == V::TYPICAL && i % 2 == 1));
             });
         },
         [](Job& j) {
             return readSteps(j, [](Step& s) {
                 return num(s.rsetReq().needsAffinity()) + "," + num(s.rsetReq().needsMemAffinity());
             });
         }},
        {"Step::smtRequired",
         [](Job& j, V v) {
             eachStep(j, [&](Step& s, int) { s.smtRequired(pick(v, Step::SMT_ON, Step::SMT_AS_IS, Step::SMT_OFF)); });
         },
         [](Job& j) { return readSteps(j, [](Step& s) { return num(s.smtRequired()); }); }},
        {"Step::preemptWaitList",
         [](Job& j, V v) { eachStep(j, [&](Step& s, int) { setTexts(s.preemptWaitList(), v); }); },
         [](Job& j) { return readSteps(j, [](Step& s) { return show(s.preemptWaitList()); }); }},
        {"Step::islandCounts",
         [](Job& j, V v) {
             eachStep(j, [&](Step& s, int) {
                 s.islandCounts().clear();
                 if (v == V::TYPICAL) s.islandCounts().insert(2);
                 // Gives 300 entries that alternate between INT_MIN at even and INT_MAX at odd
                 // places, so a shift by one entry changes the text.
                 if (v == V::EXTREME)
                     for (int i = 0; i < 300; i++) s.islandCounts().insert(i % 2 ? INT_MAX : INT_MIN);
             });
         },
         [](Job& j) { return readSteps(j, [](Step& s) { return show(s.islandCounts()); }); }},
        {"Step::adapterReqs",
         [](Job& j, V v) {
             eachStep(j, [&](Step& s, int) {
                 // One request, none, or 64. Unlike the list rows this one does not clear first,
                 // so these counts hold for a step that had no requests before.
                 int n = pick(v, 1, 0, 64);
                 for (int i = 0; i < n; i++) {
                     // The step is handed a pointer, so each round allocates a request of its own.
                     AdapterReq* r = AdapterReq::allocate();
                     r->name(text(v, "sn_all"));
                     r->protocol(text(v, "MPI"));
                     r->subsystem(AdapterReq::US);
                     r->sharing(pick(v, AdapterReq::NOT_SHARED, AdapterReq::SHARED, AdapterReq::STEP_SHARED));
                     // T is named here because INT_MAX is an int and the other two are
                     // enumerators.
                     r->commLevel(pick<int>(v, AdapterReq::HIGH, AdapterReq::LOW, INT_MAX));
                     r->instances(pick(v, 2, 1, INT_MAX));
                     r->rcxtBlocks(pick(v, 4, 0, INT_MAX));
                     s.addAdapterReq(r);
                 }
             });
         },
         [](Job& j) {
             return readSteps(j, [](Step& s) {
                 std::string out = std::to_string(s.adapterReqs().size()) + ":";
                 for (AdapterReq* r : s.adapterReqs()) out += show(*r) + "|";
                 return out;
             });
         }},
        {"Job::completionDate",
         [](Job& j, V v) { j.completionDate(pick<time_t>(v, 1700003600, 0, (time_t)LLONG_MAX)); },
         [](Job& j) { return num((long long)j.completionDate()); }},
    };
#undef QV_VARS_TEXT
#undef QV_STEP_TEXT
    return rows;
}

// Sets every listed field of `job` to `value`.
inline void setListedFields(Job& job, ListedValue value) {
    // Writes all rows with the same kind of value; a job with no steps gets only its job-level
    // field.
    for (const ListedField& f : listedJobFields()) f.set(job, value);
}

// Every listed field of `job` as text, one line per field.
inline std::string listedFieldsText(Job& job) {
    // Compare the results of two jobs as strings: a line that differs starts with the name of its
    // field.
    std::string out;
    for (const ListedField& f : listedJobFields()) out += std::string(f.name) + "=" + f.read(job) + "\n";
    return out;
}

}  // namespace qvharness

#endif
