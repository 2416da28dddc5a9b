// qvuserproxy with a stand-in job command file parser, for the tests of the
// job-queue daemon's user proxy. The file holds one line per step,
//     step <executable> [class=<name>] [wall_clock_limit=<seconds>] [cluster_option=<text>]
// and may hold a line "identity owner=<name> uid=<n> number=<n>" that puts
// those into the job returned. Any other line is a parse error written to
// standard error. The job's id is "<schedd_host>.<jobid>", its steps'
// "<job id>.<n>"; each step has one node with a master task whose
// executable is the step's.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "QvUserProxy.h"
#include "job/Job.h"
#include "job/JobCommandFileParser.h"
#include "job/Node.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskVars.h"

namespace {

bool valueOf(const std::string& word, const char* key, std::string& value) {
    size_t n = strlen(key);
    if (word.compare(0, n, key) != 0 || word.size() <= n || word[n] != '=') return false;
    value = word.substr(n + 1);
    return true;
}

bool addStep(Job* job, std::istringstream& words, int n) {
    std::string executable;
    if (!(words >> executable)) return false;
    Step* step = Step::allocate();
    string id;
    id.sprintf("%s.%d", job->id().c_str(), n);
    step->id(id);
    std::string word, value;
    while (words >> word) {
        if (valueOf(word, "class", value)) {
            step->stepVars()->jobClass(string(value.c_str()));
        } else if (valueOf(word, "wall_clock_limit", value)) {
            long long seconds = atoll(value.c_str());
            step->stepVars()->wallClockLimit().set(QvLimit::LIMIT_WALL_CLOCK, seconds, seconds);
        } else if (valueOf(word, "cluster_option", value)) {
            step->stepVars()->clusterOption(string(value.c_str()));
        } else {
            Element::discard(step);
            return false;
        }
    }
    Node* node = new Node();
    Task* master = new Task();
    master->taskType(Task::MASTER);
    TaskVars* vars = new TaskVars();
    vars->executable(string(executable.c_str()));
    master->taskVars(vars);
    node->addTask(master);
    step->addNode(node);
    job->addStep(step);
    return true;
}

bool identity(Job* job, std::istringstream& words) {
    std::string word, value;
    Credential* credential = Credential::allocate();
    if (job->credential() != nullptr) {
        credential->userName(job->credential()->userName());
        credential->uid(job->credential()->uid());
    }
    bool ok = true;
    while (ok && words >> word) {
        if (valueOf(word, "owner", value)) credential->userName(string(value.c_str()));
        else if (valueOf(word, "uid", value)) credential->uid(atoi(value.c_str()));
        else if (valueOf(word, "number", value)) job->number(atoi(value.c_str()));
        else ok = false;
    }
    job->credential(*credential);
    return ok;
}

int parseStandIn(const char* path, Job** made, int, int, int, int, int jobid, const char* schedd_host, QvConfig*,
                 QvError**, int, const char*, const char*, int) {
    FILE* file = fopen(path, "r");
    if (file == nullptr) return -10;
    Job* job = Job::allocate();
    job->get_ref("parseStandIn");
    string id;
    id.sprintf("%s.%d", schedd_host, jobid);
    job->id(id);
    job->number(jobid);
    job->host(string(schedd_host));
    char buffer[4096];
    int line = 0;
    int steps = 0;
    bool ok = true;
    while (ok && fgets(buffer, sizeof(buffer), file) != nullptr) {
        line++;
        std::istringstream words(buffer);
        std::string kind;
        if (!(words >> kind)) continue;
        if (kind == "step") ok = addStep(job, words, steps++);
        else if (kind == "identity") ok = identity(job, words);
        else ok = false;
    }
    fclose(file);
    if (!ok) {
        fprintf(stderr, "Syntax error at line %d of the job command file.\n", line);
        fflush(stderr);
        job->rel_ref("parseStandIn");
        return -1;
    }
    *made = job;
    return 0;
}

int verifyStandIn(Job*, QvConfig*, QvError**, int) { return 0; }

}  // namespace

int main(int argc, char** argv) {
    installJobCommandFileParser(parseStandIn, verifyStandIn);
    QvUserProxy* proxy = new QvUserProxy();
    proxy->main(argc, argv);
    delete proxy;
    return 0;
}
