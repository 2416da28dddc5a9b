// qv_announcing_schedd: a test daemon (never installed). It is Quivr_schedd,
// except that once it serves it announces to the central manager (JobNew)
// the jobs of its spool that QV_TEST_ANNOUNCE names (job ids, separated by
// blanks), as an arriving job is announced. A job it does not hold is
// logged and skipped.
#include <cstdlib>
#include <sstream>
#include <string>

#include "ScheddJob.h"
#include "WmDaemon.h"
#include "WmJob.h"
#include "util/Dprintf.h"

namespace {

class AnnouncingSchedd : public WmDaemon {
public:
    AnnouncingSchedd() : WmDaemon(1) {}

    void startThreads() override {
        WmDaemon::startThreads();
        const char* named = getenv("QV_TEST_ANNOUNCE");
        std::istringstream ids(named != nullptr ? named : "");
        for (std::string id; ids >> id;) announce(id);
    }

private:
    void announce(const std::string& id) {
        const char* label = "AnnouncingSchedd::announce";
        string job_id(id.c_str());
        ScheddJob* sj = findJob(job_id);
        if (sj == nullptr) {
            dprintfx(D_ALWAYS, "%s: no job %s to announce.\n", label, id.c_str());
            return;
        }
        int queued = queueJobNew(sj->_job, sj);
        dprintfx(D_ALWAYS, "%s: job %s announced, queued = %d.\n", label, id.c_str(), queued);
        sj->rel_jobRef(label);
    }
};

}  // namespace

int main(int argc, char** argv) {
    AnnouncingSchedd* daemon = new AnnouncingSchedd();
    daemon->main(argc, argv);
    delete daemon;
    return 0;
}
