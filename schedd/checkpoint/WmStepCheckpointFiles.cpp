// A checkpointable parallel step's checkpoint directory and the small file
// in it that carries the step's id with the checkpoint/restart product:
// made by the job's owner (through a TrackerProcess child, no shell), read
// back as the owner at a restart. The daemon writes only a staging copy of
// its own in the system's temporary directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "ScheddStep.h"
#include "TrackerProcess.h"
#include "WmDaemon.h"
#include "WmStep.h"
#include "fwork/AllCommands.h"
#include "fwork/FileDesc.h"
#include "fwork/HierarchicalCommunique.h"
#include "job/Job.h"
#include "job/StepVars.h"
#include "thread/Event.h"
#include "util/ArgList.h"
#include "util/Dprintf.h"
#include "util/EffectiveIdentity.h"
#include "util/UserLookup.h"

namespace {

const char* const JOB_ID_FILE = ".stasisnet_job_id.dat";
const char* const STAGING_DIRECTORY = "/tmp";
// What is read back of the file at most; the text ends at its first NUL.
const int JOB_ID_MAX = 1023;

// Runs `args` (the program first) as `user`; its standard error is logged
// under `label`. False when it could not be started; else true with its
// exit code (-1 for a child ended by a signal).
bool runAsUser(const string& user, ArgList& args, const char* label, int& exit_code) {
    TrackerProcess process(user);
    Event exited;
    FileDesc* fds[3] = {nullptr, nullptr, nullptr};
    if (process.open(&exited, fds, args.argv()[0], args.argv()) != 0) {
        for (FileDesc* fd : fds) delete fd;
        return false;
    }
    delete fds[0];
    delete fds[1];
    string text;
    Process::reportStdErr(fds[2], label, 0, text);
    delete fds[2];
    int status = exited.wait();
    exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

}  // namespace

string WmStep::ckptSubdir() {
    StepVars* vars = stepVars();
    const string& dir = vars->ckptDir();
    if (dir.length() > 0 && dir[0] == '/') return dir;
    return vars->initialDir() + "/" + dir;
}

int WmStep::createCkptSubdir(const string& dir, const string& user, string& error) {
    ArgList args;
    if (args.add("/bin/mkdir") != 0 || args.add("-p") != 0 || args.add("--") != 0 || args.add(dir.c_str()) != 0) {
        error.sprintf("CKPT: Unable to create ckpt_subdir, %s.\n", dir.c_str());
        dprintfx(D_ALWAYS, "%s", error.c_str());
        return -1;
    }
    dprintfx(D_CKPT, "CKPT: Creating ckpt_subdir %s.\n", dir.c_str());
    int rc = 0;
    if (!runAsUser(user, args, "Create ckpt_subdir", rc)) {
        error.sprintf("CKPT: Unable to create ckpt_subdir, %s.\n", dir.c_str());
        dprintfx(D_ALWAYS, "%s", error.c_str());
        return -1;
    }
    if (rc == 0) return 0;
    error.sprintf("CKPT: Unable to create ckpt_subdir, %s, rc=%d.\n", dir.c_str(), rc);
    dprintfx(D_ALWAYS, "%s", error.c_str());
    return rc;
}

int WmStep::createStasisnetJobIdFile(string& staging_file, string& error) {
    // mkstemp makes a new entry exclusively: a name planted there before,
    // file or link, is never opened or written through.
    // The step id comes from the submitting side: a "/" in it must not
    // lead the name out of the temporary directory.
    std::string step_id = id().c_str();
    for (char& c : step_id)
        if (c == '/') c = '_';
    string pattern;
    pattern.sprintf("%s/%s%s.XXXXXX", STAGING_DIRECTORY, JOB_ID_FILE, step_id.c_str());
    std::vector<char> name(pattern.c_str(), pattern.c_str() + pattern.length() + 1);
    int fd = mkstemp(name.data());
    if (fd < 0) {
        error.sprintf("Cannot open checkpoint stasisnet job id file, %s.\n", pattern.c_str());
        dprintfx(D_ALWAYS, "%s", error.c_str());
        return -1;
    }
    staging_file = name.data();
    const string& text = stasisnetJobId();
    bool written = fchmod(fd, 0644) == 0 && write(fd, text.c_str(), text.length() + 1) == (ssize_t)(text.length() + 1);
    if (close(fd) != 0) written = false;
    if (!written) {
        unlink(staging_file.c_str());
        error.sprintf("Cannot open checkpoint stasisnet job id file, %s.\n", staging_file.c_str());
        dprintfx(D_ALWAYS, "%s", error.c_str());
        staging_file = "";
        return -1;
    }
    return 0;
}

int WmStep::writeStasisnetJobIdFile(const string& staging_file, const string& dir, const string& user,
                                    string& error) {
    const char* label = "static int WmStep::writeStasisnetJobIdFile(const string&, const string&, const string&, string&)";
    if (staging_file.empty()) {
        error.sprintf("CKPT: %s: received an empty file name.\n", label);
        dprintfx(D_ALWAYS, "%s", error.c_str());
        return -1;
    }
    string target = dir + "/" + JOB_ID_FILE;
    ArgList args;
    int rc = 0;
    dprintfx(D_CKPT, "CKPT: copying .stasisnet_job_id.dat to user's ckpt_subdir.\n");
    bool prepared = args.add("/bin/cp") == 0 && args.add("--") == 0 && args.add(staging_file.c_str()) == 0 &&
                    args.add(target.c_str()) == 0;
    if (!prepared || !runAsUser(user, args, "Copy .stasisnet_job_id.dat", rc)) {
        error.sprintf("CKPT: Unable to copy %s to %s.\n", staging_file.c_str(), target.c_str());
        rc = -1;
    } else if (rc != 0) {
        error.sprintf("CKPT: Unable to copy %s to %s, rc=%d.\n", staging_file.c_str(), target.c_str(), rc);
    }
    if (rc != 0) dprintfx(D_ALWAYS, "%s", error.c_str());
    // The staging copy is the daemon's alone: it goes either way.
    unlink(staging_file.c_str());
    return rc;
}

int WmStep::addStasisnetJobIdInfo(string& error) {
    string path = ckptSubdir() + "/" + JOB_ID_FILE;
    Job* owner_job = job();
    string owner = owner_job != nullptr ? WmDaemon::jobOwner(owner_job) : string();
    int uid = -1, gid = -1;
    char text[JOB_ID_MAX + 1];
    ssize_t n = -1;
    // Read as the owner, from a regular file only and without waiting: a
    // link to a file the owner may not read, or a FIFO, fails as a missing
    // file does.
    if (!owner.empty() && qv_getUserID(owner.c_str(), uid, gid) == 0) {
        if (EffectiveIdentity::setEuid(uid) == 0) {
            int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            struct stat st;
            if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = read(fd, text, JOB_ID_MAX);
            if (fd >= 0) close(fd);
        }
        EffectiveIdentity::unsetEuid();
    }
    if (n < 0) {
        error.sprintf("Cannot open checkpoint stasisnet job id file, %s.\n", path.c_str());
        dprintfx(D_ALWAYS, "%s", error.c_str());
        return -1;
    }
    text[n] = '\0';
    stasisnetJobId(string(text));
    dprintfx(D_CKPT, "RESTART, set stasisnet job id to %s\n", text);
    return 0;
}

void WmStep::sendCkptStartingJobCmd() {
    const char* label = "void WmStep::sendCkptStartingJobCmd()";
    string sid = id();
    HierarchicalCommunique* hc = new HierarchicalCommunique(QV_XactSchedd, QV_XactStartd, 0);
    dprintfx(D_HIERARCHICAL, "H_ACCOUNTING: %s: Instantiated Hierachical Communique for step %s.\n", label,
             sid.c_str());
    Vector<string> nodes = getStartdNodes();
    for (int i = 0; i < nodes.size(); i++) {
        hc->destination(nodes[i]);
        dprintfx(D_HIERARCHICAL, "H_ACCOUNTING: %s: Added destination machine %s for step %s.\n", label,
                 nodes[i].c_str(), sid.c_str());
    }
    WmDaemon::theWmDaemon->sendHierJobCmd(hc, sid, CkptStartingJobCmd, nullptr, 0, 1, nullptr);
}

int WmDaemon::prepareStasisnetStep(ScheddStep* ss, WmStep* step) {
    const char* label = "int WmDaemon::initiateStepStart(ScheddStep*, WmStep*)";
    Job* job = step->job();
    string key;
    key.sprintf("%d", step->jobKey());
    step->stasisnetJobId(key);
    if (job != nullptr && job->step_type == Job::INTERACTIVE) {
        step->zorHostname(job->submitHost());
    } else {
        QvMachine* first = ss->machineCount() > 0 ? ss->machineAt(0) : nullptr;
        step->zorHostname(first != nullptr ? first->getName() : string());
    }
    string error;
    bool failed = false;
    if (step->stepVars()->flags() & StepVars::STEPVARS_FLAG_RESTART_FROM_CKPT) {
        if (step->addStasisnetJobIdInfo(error) != 0) {
            string line;
            line.sprintf("%s: %s: Errors encountered while adding Stasisnet job id to job step on restart from a "
                         "checkpoint.\n",
                         "int WmStep::addStasisnetJobIdInfo(string&)", ss->ssid.c_str());
            dprintfx(D_ALWAYS, "%s", line.c_str());
            step->messages(error + line);
            failed = true;
        }
    } else {
        string dir = step->ckptSubdir();
        string user = job != nullptr ? jobOwner(job) : string();
        // The owner's commands run without the step lock.
        ss->UnLock(label);
        int rc = WmStep::createCkptSubdir(dir, user, error);
        ss->Lock(label);
        string staging;
        if (rc == 0) rc = step->createStasisnetJobIdFile(staging, error);
        if (rc == 0) {
            ss->UnLock(label);
            rc = WmStep::writeStasisnetJobIdFile(staging, dir, user, error);
            ss->Lock(label);
        }
        if (rc == 0) {
            dprintfx(D_CKPT | D_MULTICLUSTER, "ZOR: %s: ZOR Hostname is %s for step %s.\n", label,
                     step->zorHostname().c_str(), ss->ssid.c_str());
        } else {
            string line;
            line.sprintf("%s: %s: Errors encountered while saving Stasisnet Job Id for job step.\n", label,
                         ss->ssid.c_str());
            dprintfx(D_ALWAYS, "%s", line.c_str());
            step->messages(error + line);
            failed = true;
        }
    }
    if (!failed) return 0;
    step->removeDispatchData();
    step->messages("\nThe checkpointable job could not be started and will be rejected by schedd.");
    scheddRejectStep(ss);
    return -1;
}
