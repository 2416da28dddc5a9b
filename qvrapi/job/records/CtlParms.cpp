#include "job/CtlParms.h"

#include <cstring>

#include "job/CtlType.h"

#define QV_FIELDS_CLASS CtlParms
#define QV_FIELDS_BASE &CmdParms::qv_field_table
#define QV_FIELDS_FILE "sdo/fields/CtlParmsFields.h"
#include "sdo/FieldTableDefinition.h"

namespace {

// A keyword, and the type it gives alone and followed by its one word.
struct KeywordForm {
    const char* keyword;
    int alone;
    const char* word;  // null: the keyword takes no word
    int with_word;
};

// "drain" and "resume" alone act on the start daemon, with "jobmgr" on the
// job-queue daemon; "start drained" starts the start daemon drained.
const KeywordForm forms[] = {
    {"start", BOOT, "drained", BOOTDRAINED},
    {"stop", SHUTDOWN, nullptr, 0},
    {"recycle", RECYCLE, nullptr, 0},
    {"reconfig", REREAD_CONFIG, nullptr, 0},
    {"drain", DRAIN, "jobmgr", DRAINSCHEDD},
    {"resume", RESUME, "jobmgr", RESUMESCHEDD},
    {"version", VERSION, nullptr, 0},
    {"ckconfig", CKCONFIG, nullptr, 0},
    {"rmshm", RMSHM, nullptr, 0},
};

}  // namespace

int CtlParms::setResmgrCtlParms(int argc, char** argv, int index) {
    if (index < 0 || index >= argc || argv[index] == nullptr) return -1;
    const char* keyword = argv[index];
    const char* next = index + 1 < argc ? argv[index + 1] : nullptr;
    if (strcmp(keyword, "capture") == 0) {
        if (next == nullptr || *next == '\0') return -2;
        command_type = CAPTURE;
        command_list.clear();
        command_list.insert(string(next));
        return 0;
    }
    if (strcmp(keyword, "dumplogs") == 0) {
        if (next == nullptr || strcmp(next, "buffer") == 0) command_type = DUMPLOGS;
        else if (strcmp(next, "locks") == 0) command_type = DUMPLOCKS;
        else return -3;
        return 0;
    }
    for (const KeywordForm& form : forms) {
        if (strcmp(keyword, form.keyword) != 0) continue;
        command_type = form.word != nullptr && next != nullptr && strcmp(next, form.word) == 0 ? form.with_word
                                                                                              : form.alone;
        return 0;
    }
    return -1;
}
