/*
 * Turns a queue step into two listing texts, its state and its identifier. For the state, hold
 * flags decide first when the step is idle, unexpanded or held; then come out-of-range,
 * checkpointing and preempted steps, and a table names the rest. The two functions keep separate
 * static buffers, so one result of each can be used together.
 */
#include "StepStatus.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "QueueGlobals.h"
#include "RecordText.h"
#include "job/Step.h"

namespace {

// A move-job hold counts as a system hold, so with a user hold it gives "HS" in short form. The
// state matters only when none of these flags is set.
const char* holdText(int state, int flags, bool full) {
    bool user = flags & QVQS_USER_HOLD;
    bool system = flags & (QVQS_SYSTEM_HOLD | QVQS_MOVE_JOB_HOLD);
    bool moved = flags & QVQS_MOVE_JOB_HOLD;
    if (user && system) return !full ? "HS" : moved ? "User & System Hold (Move Job)" : "User & System Hold";
    if (user) return full ? "User Hold" : "H";
    if (system) return !full ? "S" : moved ? "System Hold (MoveJob)" : "System Hold";
    if (state == Step::STATE_HOLD) return full ? "Hold" : "H";
    return full ? "Idle" : "I";
}

// The table of these is indexed directly by state number, so its order must follow the Step
// states.
struct StateText {
    const char* code;
    const char* text;
};

// States 1 to 22 but the held ones, which the hold rule names.
const StateText TEXTS[] = {
    {"I", "Idle"},          {"P", "Pending"},          {"ST", "Starting"},       {"R", "Running"},
    {"CP", "Complete Pending"}, {"XP", "Reject Pending"}, {"RP", "Remove Pending"}, {"VP", "Vacate Pending"},
    {"C", "Completed"},     {"X", "Rejected"},         {"RM", "Removed"},        {"V", "Vacated"},
    {"CA", "Canceled"},     {"NR", "Not Run"},         {"TX", "Terminated"},     {"I", "Idle"},
    {"SX", "Submission Error"}, {"H", "Hold"},         {"D", "Deferred"},        {"NQ", "Not Queued"},
    {"E", "Preempted"},     {"EP", "Preempt Pending"}, {"MP", "Resume Pending"},
};

}  // namespace

char* GetStepStatus(int state, int flags, int type, int* running, int* idle, string psid) {
    static char buffer[64];
    *running = 0;
    *idle = 0;
    bool full = type == 1;
    const char* text;
    if (state == Step::STATE_IDLE || state == Step::STATE_UNEXPANDED || state == Step::STATE_HOLD) {
        text = holdText(state, flags, full);
        // A step held only by its flags still counts as idle; one in STATE_HOLD does not.
        if (state != Step::STATE_HOLD) *idle = 1;
    } else if (state < 0 || state > Step::STATE_RESUME_PENDING) {
        // This range check must come before the table lookup below.
        text = full ? "Unknown" : "?";
    } else if (state == Step::STATE_RUNNING && (flags & QVQS_CHECKPOINTING)) {
        text = full ? "Checkpointing" : "CK";
    } else if (full && state == Step::STATE_PREEMPTED) {
        if (psid.length() == 0) {
            text = "Preempted (user-initiated)";
        } else {
            // The id is cut so that the whole text, ")" included, fits.
            const char* lead = "Preempted (system-initiated-";
            // The lead takes 28 of the 64 bytes, ")" and the terminator one each, leaving 34 for
            // the id.
            int room = (int)sizeof buffer - 1 - (int)strlen(lead) - 1;
            snprintf(buffer, sizeof buffer, "%s%.*s)", lead, room, psid.c_str());
            return buffer;
        }
    } else if (full && state == Step::STATE_PREEMPT_PENDING) {
        text = psid.length() == 0 ? "Preempt Pending (user-initiated)" : "Preempt Pending (system-initiated)";
    } else {
        text = full ? TEXTS[state].text : TEXTS[state].code;
    }
    if (state == Step::STATE_PENDING || state == Step::STATE_STARTING || state == Step::STATE_RUNNING) *running = 1;
    snprintf(buffer, sizeof buffer, "%s", text);
    return buffer;
}

char* CreateIdString(QVQ_STEP* step, int length, int hostLength, int tailLength) {
    static char buffer[1024];
    std::string host = trim_domain(step->id.from_host).c_str();
    const char* schedd = step->p_job != nullptr && step->p_job->schedd_host != nullptr ? step->p_job->schedd_host : "";
    std::string tail = std::to_string(step->id.cluster) + "." + std::to_string(step->id.proc) + "@" + schedd;
    int room = length - 1;
    if (!W_option && (int)(host.size() + tail.size()) > room) {
        // The '-' replaces the last kept character: "node12345" cut to 5 becomes "node-".
        auto cut = [](std::string& s, int n) {
            if (n < 1) n = 1;
            if ((int)s.size() > n) s.resize(n);
            s[s.size() - 1] = '-';
        };
        // When both parts exceed their widths, each is cut to its own. Otherwise one part gives
        // way and the other stays whole: with room 19, a host of 5 and an overlong tail, the tail
        // is cut to 14.
        if ((int)host.size() > hostLength && (int)tail.size() > tailLength) {
            cut(host, hostLength);
            cut(tail, tailLength);
        } else if ((int)tail.size() > tailLength) {
            cut(tail, room - (int)host.size());
        } else {
            cut(host, room - (int)tail.size());
        }
    }
    std::string id = host + "." + tail;
    snprintf(buffer, sizeof buffer, "%s", id.c_str());
    return buffer;
}
