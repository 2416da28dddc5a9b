// qv_api_query: a test tool (never installed) that plays a command of the
// installation QUIVR_CONFIG names: it opens a resource manager handle, runs
// one query of the type given with no filter and prints what came, a line
// each:
//   rc=<qvr_query_get_data's result>
//   objects=<how many>
//   ending=<the reply's ending integer, -1 when none came>
//   host=<the resource manager host recorded>
//   error=<the error object's text>          (only with one)
//
//   QUIVR_CONFIG=<master file> qv_api_query [--as-user NAME] TYPE
//
// --as-user makes the process that user (real and effective) first; the
// query then carries that user's credential.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ApiQuery.h"
#include "api/QvrApi.h"
#include "api/ResourceManagerApiProcess.h"
#include "util/QvError.h"

namespace {

[[noreturn]] void usage(const char* why) {
    fprintf(stderr, "qv_api_query: %s\nUsage: QUIVR_CONFIG=<master file> qv_api_query [--as-user NAME] TYPE\n", why);
    exit(2);
}

void becomeUser(const char* name) {
    struct passwd* entry = getpwnam(name);
    if (entry == nullptr) usage("no such user");
    if (setgroups(0, nullptr) != 0 || setgid(entry->pw_gid) != 0 || setuid(entry->pw_uid) != 0) {
        perror("qv_api_query: cannot become the user");
        exit(2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int type = -1;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--as-user") == 0 && i + 1 < argc) becomeUser(argv[++i]);
        else if (type < 0) type = atoi(argv[i]);
        else usage("one query type");
    }
    if (type < 0) usage("a query type is needed");
    QvrHandle* handle = nullptr;
    QvError* error = nullptr;
    if (qvr_init_resmgr(QVR_API_VERSION, &handle, &error) != 0) {
        printf("error=%s\n", qvr_error(error));
        return 1;
    }
    QvrQuery* query = nullptr;
    int rc = qvr_query_set(handle, &query, type, 0, nullptr, &error);
    void** objects = nullptr;
    if (rc == 0) rc = qvr_query_get_data(handle, query, QVR_QUERY_RESOURCE_MANAGER, nullptr, &objects, &error);
    int count = 0;
    for (int i = 0; objects != nullptr && objects[i] != nullptr; i++) count++;
    int ending = query != nullptr && !query->answers.empty() && query->answers.back()->ended
                     ? query->answers.back()->ending
                     : -1;
    printf("rc=%d\nobjects=%d\nending=%d\nhost=%s\n", rc, count, ending,
           ResourceManagerApiProcess::theResourceManagerApiProcess->currentResourceManagerHost().c_str());
    if (error != nullptr) printf("error=%s\n", qvr_error(error));
    delete error;
    fflush(stdout);
    return rc == 0 ? 0 : 1;
}
