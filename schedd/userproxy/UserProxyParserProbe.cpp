// qv_userproxy_parser_probe: qvuserproxy with a job command file parser of
// the test's, for the tests of the re-parse. The parser reads the received
// file: "steps <n>" makes a job of n steps, "result <r>" answers r; the
// job's id is "<schedd_host>.<jobid>".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QvUserProxy.h"
#include "job/Job.h"
#include "job/JobCommandFileParser.h"
#include "job/Step.h"

namespace {

int parseForTest(const char* path, Job** job, int, int, int, int, int jobid, const char* schedd_host, QvConfig*,
                 QvError**, int, const char*, const char*, int) {
    FILE* file = fopen(path, "r");
    if (file == nullptr) return -10;
    char word[64];
    int value = 0;
    int steps = 1;
    int result = 0;
    while (fscanf(file, "%63s %d", word, &value) == 2) {
        if (strcmp(word, "steps") == 0) steps = value;
        if (strcmp(word, "result") == 0) result = value;
    }
    fclose(file);
    if (result != 0) return result;
    Job* made = Job::allocate();
    made->get_ref("parseForTest");
    string id;
    id.sprintf("%s.%d", schedd_host, jobid);
    made->id(id);
    for (int i = 0; i < steps; i++) {
        Step* step = Step::allocate();
        string step_id;
        step_id.sprintf("%s.%d", id.c_str(), i);
        step->id(step_id);
        ContextList<Step>::cursor_t cursor = nullptr;
        made->steps()->insert_last(step, cursor);
    }
    *job = made;
    return 0;
}

int verifyForTest(Job*, QvConfig*, QvError**, int) { return 0; }

}  // namespace

int main(int argc, char** argv) {
    installJobCommandFileParser(parseForTest, verifyForTest);
    QvUserProxy* proxy = new QvUserProxy();
    proxy->main(argc, argv);
    delete proxy;
    return 0;
}
