/*
 * Turns the jobs returned by a query into printed listings and closes them with a line of step
 * counts. DisplayJobInfo builds a record for each job, counts its steps and prints raw and long
 * steps straight away. The two tables wait for a second pass over the same records, because their
 * column widths must be settled first. The records are then freed, the kept standard rows printed
 * and, except for raw output, the trailer written.
 */
#include "JobListing.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "DisplayRecords.h"
#include "JobColumns.h"
#include "LongListing.h"
#include "QueueGlobals.h"
#include "QueueOptions.h"
#include "cmdutil/CmdUtil.h"
#include "job/Job.h"
#include "job/Step.h"
#include "util/UserLookup.h"

namespace {

// Tallies for the trailer. A step lands in at most one group and total rises with it, so total
// equals the sum of the other five.
struct Counts {
    int total = 0, waiting = 0, pending = 0, running = 0, held = 0, preempted = 0;

    void count(const QVQ_STEP* step) {
        int s = step->status;
        int* into = nullptr;
        // Hold flags outrank the idle state: an idle step with QVQS_USER_HOLD set adds to held,
        // not to waiting.
        if (s == Step::STATE_IDLE || s == Step::STATE_UNEXPANDED)
            into = (step->flags & (QVQS_USER_HOLD | QVQS_SYSTEM_HOLD)) ? &held : &waiting;
        else if (s == Step::STATE_HOLD || s == Step::STATE_DEFERRED || s == Step::STATE_NOTQUEUED)
            into = &held;
        else if (s == Step::STATE_PENDING || s == Step::STATE_STARTING || s == Step::STATE_PREEMPT_PENDING ||
                 s == Step::STATE_RESUME_PENDING)
            into = &pending;
        else if (s == Step::STATE_RUNNING)
            into = &running;
        else if (s == Step::STATE_PREEMPTED)
            into = &preempted;
        // A state outside these groups, such as STATE_COMPLETED, changes no tally. The caller
        // still lists the step, so the trailer can show fewer steps than the listing.
        if (into == nullptr) return;
        (*into)++;
        total++;
    }
};

// The invoking user must have a password entry for the long listing.
void checkPasswordEntry() {
    struct passwd entry;
    char* buffer = static_cast<char*>(malloc(1024));
    if (buffer == nullptr) OutOfMemory();
    uid_t uid = getuid();
    if (getpwuid_qv(uid, &entry, &buffer, 1024) != 0) {
        free(buffer);
        dprintfx(USER_MESSAGE, 2, 79, "%1$s: 2512-122 Unable to get passwd entry for uid \"%2$d\"\n", MyName,
                 (int)uid);
        exitCommand(1);
    }
    free(buffer);
}

}  // namespace

void DisplayJobInfo(Job** jobs, int n, int* codes, int ncodes, int major, int minor, int medium) {
    if (jobs == nullptr) exitCommand(1);
    // The extra zeroed slot ends the array with a null, which is what stops the later loops.
    QVQ_JOB** records = static_cast<QVQ_JOB**>(calloc(n + 1, sizeof(QVQ_JOB*)));
    if (records == nullptr) OutOfMemory();
    Counts counts;
    for (int j = 0; j < n && jobs[j] != nullptr; j++) {
        QVQ_JOB* job = Create_QVQ_JOB(jobs[j], medium);
        records[j] = job;
        for (int i = 0; i < job->step_count; i++) {
            QVQ_STEP* step = job->step[i];
            if (first_trip) {
                first_trip = 0;
                // Runs once, at the first step met, before any long listing is printed.
                if (major == QRY_LONG) checkPasswordEntry();
            }
            // STATE_RESUME_PENDING is the highest status accepted. A step above it is freed and
            // its slot set to null, so it is neither counted nor listed and the second pass can
            // skip the hole.
            if (step->status > Step::STATE_RESUME_PENDING) {
                if (Cmd_Debug)
                    dprintfx(PLAIN_MESSAGE, "Status of job step %s.%d.%d@%s can not be determined. Status = %d\n",
                             step->id.from_host ? step->id.from_host : "", step->id.cluster, step->id.proc,
                             job->schedd_host ? job->schedd_host : "", step->status);
                Free_QVQ_STEP(step);
                free(step);
                job->step[i] = nullptr;
                continue;
            }
            counts.count(step);
            // For the tables this pass only measures, and only under W_option: a column needs its
            // final width before the header goes out.
            if (major == QRY_RAW)
                Display_R_Format(step, codes, ncodes);
            else if (major == QRY_LONG)
                DisplayStepLong(SHOW_INFO, step, minor, jobs[j]);
            else if (major == QRY_FF && W_option)
                Display_F_Format(SHOW_SIZING, step, codes, ncodes);
            else if (major == QRY_STD && W_option)
                DisplayStepStandard(SHOW_SIZING, step, minor);
        }
    }
    if (major == QRY_FF || major == QRY_STD) {
        // The first pass clears this flag when it meets a step. Setting it again brings the
        // headings out once, ahead of the first remaining step, or not at all when none remains.
        first_trip = 1;
        for (int j = 0; records[j] != nullptr; j++) {
            for (int i = 0; i < records[j]->step_count; i++) {
                QVQ_STEP* step = records[j]->step[i];
                if (step == nullptr) continue;
                if (first_trip) {
                    first_trip = 0;
                    if (major == QRY_FF) {
                        Display_F_Format(SHOW_HEADER, nullptr, codes, ncodes);
                        Display_F_Format(SHOW_SEPARATOR, nullptr, codes, ncodes);
                    } else {
                        DisplayStepStandard(SHOW_HEADER, nullptr, minor);
                        DisplayStepStandard(SHOW_SEPARATOR, nullptr, minor);
                    }
                }
                if (major == QRY_FF)
                    Display_F_Format(SHOW_INFO, step, codes, ncodes);
                else
                    DisplayStepStandard(SHOW_INFO, step, minor);
            }
        }
    }
    for (int j = 0; records[j] != nullptr; j++) {
        QVQ_JOB* job = records[j];
        Free_QVQ_JOB(job);
        free(job);
    }
    free(records);
    // The records are gone by now, so a kept row must not point into one.
    if (haveQueryStatusLines()) DisplayQueryStatusLines();
    if (major == QRY_RAW) return;
    NewLine();
    if (query_all_jobs)
        dprintfx(USER_MESSAGE, 14, 513,
                 "%1$d job step(s) in queue, %2$d waiting, %3$d pending, %4$d running, %5$d held, %6$d preempted\n",
                 counts.total, counts.waiting, counts.pending, counts.running, counts.held, counts.preempted);
    else
        dprintfx(USER_MESSAGE, 14, 597,
                 "%1$d job step(s) in query, %2$d waiting, %3$d pending, %4$d running, %5$d held, %6$d preempted\n",
                 counts.total, counts.waiting, counts.pending, counts.running, counts.held, counts.preempted);
}

void DisplayUsersJCF(Job* job) {
    (void)job;
    // The job model carries no command file text: there is never one to show.
    dprintfx(PLAIN_MESSAGE, "%1$s: There is currently no job status to report.\n", MyName);
}
