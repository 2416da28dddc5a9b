// StepVars: the settings of one step as its job command file gave them
// (directories, standard files, shell, environment, notification,
// checkpointing, cluster option, flags, energy keywords, limits, class and
// group). A
// step's JobStep part holds one reference on its StepVars; the step's lock
// guards the fields.
#ifndef QV_JOB_STEP_VARS_H
#define QV_JOB_STEP_VARS_H

#include "job/JobCodings.h"
#include "job/QvLimit.h"
#include "job/RecordCodings.h"
#include "job/Shape5D.h"
#include "sdo/ClassFactory.h"
#include "fwork/Vector.h"
#include "util/String.h"

class StepVars : public Context, public QvAllocatorSlot<StepVars> {
public:
    // Bits of flags().
    enum {
        STEPVARS_FLAG_RESTART = 0x1,
        STEPVARS_FLAG_RESTART_FROM_CKPT = 0x2,
        // A restarted step goes back to the machines it ran on.
        STEPVARS_FLAG_RESTART_ON_SAME_NODES = 0x4,
        STEPVARS_FLAG_COSCHEDULE = 0x20,
        STEPVARS_FLAG_MPICHJOB = 0x40,
        STEPVARS_FLAG_STASISNET_JOB = 0x100,
        STEPVARS_FLAG_SCALE_ACROSS = 0x200,
        // The step waits for a data-staging step (dstgDependency).
        STEPVARS_FLAG_DSTG_DEPENDENT = 0x400,
        // Data-staging steps: the stage-in and the stage-out step.
        STEPVARS_FLAG_STAGE_IN_STEP = 0x800,
        STEPVARS_FLAG_STAGE_OUT_STEP = 0x1000,
        STEPVARS_FLAG_DISTRIBUTE = 0x2000,
        // The step was vacated or rejected once under accounting.
        STEPVARS_FLAG_ONCE_VACATED = 0x4000,
        // A machine failure was being handled when the step was stored.
        STEPVARS_FLAG_PENDING_MACHFAILURE = 0x8000,
        // A supercomputer step's block may be rotated to fit.
        STEPVARS_FLAG_HX_ROTATE = 0x10000,
    };
    // Values of checkpoint(); the others are the checkpoint kinds' own.
    enum checkpoint_t { CHECKPOINT_NO = 2 };
    // Where a checkpointable step's execute directory came from: none (the
    // executable runs where it is), the configuration (a folder per step is
    // made under it) or the job (used as it is).
    enum ckpt_execute_dir_source_t { NOT_SET = 0, FROM_CONFIG = 1, FROM_JOB = 2 };
    enum notification_t {
        NOTIFY_ALWAYS = 0,
        NOTIFY_ERROR = 1,
        NOTIFY_START = 2,
        NOTIFY_NEVER = 3,
        NOTIFY_COMPLETE = 4,
        NOTIFY_REF = 5,
    };

    // The hold the step is under. Only USER_HOLD and SYSTEM_HOLD count as
    // held in the job-queue daemon's counts.
    // Values of largePage().
    enum QV_LARGE_PAGE { QV_LARGE_PAGE_NONE = 0, QV_LARGE_PAGE_ADVISORY = 1, QV_LARGE_PAGE_MANDATORY = 2 };

    // The limits besides the wall clock, by the resource code each QvLimit
    // carries: the eleven process limits (0-10), then the task CPU (17) and
    // checkpoint time (19) limits.
    enum limit_t {
        CPU_LIMIT = QvLimit::LIMIT_CPU,
        FILE_LIMIT = QvLimit::LIMIT_FILE,
        DATA_LIMIT = QvLimit::LIMIT_DATA,
        STACK_LIMIT = QvLimit::LIMIT_STACK,
        CORE_LIMIT = QvLimit::LIMIT_CORE,
        RSS_LIMIT = QvLimit::LIMIT_RSS,
        NPROC_LIMIT = QvLimit::LIMIT_NPROC,
        NOFILE_LIMIT = QvLimit::LIMIT_NOFILE,
        MEMLOCK_LIMIT = QvLimit::LIMIT_MEMLOCK,
        AS_LIMIT = QvLimit::LIMIT_AS,
        LOCKS_LIMIT = QvLimit::LIMIT_LOCKS,
        TASK_CPU_LIMIT = QvLimit::LIMIT_TASK_CPU,
        CKPT_TIME_LIMIT = QvLimit::LIMIT_CKPT_TIME,
    };
    enum { PROCESS_LIMITS = 11 };

    enum hold_t { NO_HOLD = 0, USER_HOLD = 1, SYSTEM_HOLD = 2, USERSYS_HOLD = 3, REF_HOLD = 4 };

    // Empty texts, every number 0, every limit -1 (not set) with its
    // resource code.
    StepVars();
    ~StepVars() override;

    int sub_type() const override { return QV_StepVarsType; }

    // Stores the cluster option; "scale_across" in any letter case sets
    // STEPVARS_FLAG_SCALE_ACROSS, any other text clears it.
    void clusterOption(string opt);
    const string& clusterOption() const { return _cluster_option; }

    int flags() const { return _flags; }
    void flags(int bits) { _flags = bits; }
    notification_t notification() const { return (notification_t)_notification; }
    void notification(notification_t n) { _notification = n; }
    const string& notifyUser() const { return _notify_user; }
    void notifyUser(const string& user) { _notify_user = user; }
    int checkpoint() const { return _checkpoint; }
    void checkpoint(int setting) { _checkpoint = setting; }
    hold_t holdType() const { return (hold_t)_hold_type; }
    void holdType(hold_t h) { _hold_type = h; }
    // A copy of the step's flag word kept while the step moves elsewhere.
    int savedFlags() const { return _saved_flags; }
    void savedFlags(int bits) { _saved_flags = bits; }
    const string& initialDir() const { return _initial_dir; }
    void initialDir(const string& dir) { _initial_dir = dir; }
    const string& ckptDir() const { return _ckpt_dir; }
    void ckptDir(const string& dir) { _ckpt_dir = dir; }
    int blockingUnlimited() const { return _blocking_unlimited; }
    void blockingUnlimited(int v) { _blocking_unlimited = v; }
    int blockingValue() const { return _blocking_value; }
    void blockingValue(int v) { _blocking_value = v; }

    // The energy policy tag as written ("user.tag", or a bare tag of the
    // owner's), the energy saving and the most performance degradation the
    // step accepts (percent), and whether its wall-clock limit may be raised
    // for a slower frequency (0: no).
    const string& EnergyPolicyTag() const { return _energy_policy_tag; }
    void EnergyPolicyTag(const string& tag) { _energy_policy_tag = tag; }
    int energySavingPct() const { return _energy_saving_pct; }
    void energySavingPct(int pct) { _energy_saving_pct = pct; }
    int maxPerfDegradationPct() const { return _max_perf_degradation_pct; }
    void maxPerfDegradationPct(int pct) { _max_perf_degradation_pct = pct; }
    int wallClockAdjust() const { return _wall_clock_adjust; }
    void wallClockAdjust(int on) { _wall_clock_adjust = on; }
    // The wall-clock limit (resource LIMIT_WALL_CLOCK; -1: not set).
    QvLimit& wallClockLimit() { return _wall_clock_limit; }
    const QvLimit& wallClockLimit() const { return _wall_clock_limit; }
    // The wall-clock limit as first set (-1: not set).
    QvLimit& originalWallClockLimit() { return _original_wall_clock_limit; }
    const string& accountNo() const { return _account_no; }
    void accountNo(const string& account) { _account_no = account; }
    // A supercomputer step's block: its size (nodes), its shape and its
    // name; a job modification sets one of them and clears the others.
    int hxSize() const { return _hx_size; }
    void hxSize(int n) { _hx_size = n; }
    Shape5D& hxShape() { return _hx_shape; }
    const string& hxBlock() const { return _hx_block; }
    void hxBlock(const string& name) { _hx_block = name; }
    // The date before which the step may not start; 0: none.
    time_t startDate() const { return _start_date; }
    void startDate(time_t t) { _start_date = t; }

    // The tracker program the job command file names (empty: none), run
    // as the owner when the step starts running and when it ends, and its
    // argument (empty: none given).
    const string& trackerProgram() const { return _tracker_program; }
    void trackerProgram(const string& path) { _tracker_program = path; }
    const string& trackerArgument() const { return _tracker_argument; }
    void trackerArgument(const string& arg) { _tracker_argument = arg; }

    // The class the step runs in and its group ("" when not given).
    const string& jobClass() const { return _job_class; }
    void jobClass(const string& name) { _job_class = name; }
    const string& group() const { return _group; }
    void group(const string& name) { _group = name; }

    // The step's environment, "name=value" entries in order (42041).
    Vector<string>& environment() { return _environment; }
    const Vector<string>& environment() const { return _environment; }

    // The standard input, output and error files (relative to the initial
    // directory unless they begin with "/"), the shell ("" : /bin/sh), the
    // comment and the parallel path of the job command file.
    const string& input() const { return _input; }
    void input(const string& path) { _input = path; }
    const string& output() const { return _output; }
    void output(const string& path) { _output = path; }
    const string& error() const { return _error; }
    void error(const string& path) { _error = path; }
    const string& shell() const { return _shell; }
    void shell(const string& path) { _shell = path; }
    const string& comment() const { return _comment; }
    void comment(const string& text) { _comment = text; }
    const string& parallelPath() const { return _parallel_path; }
    void parallelPath(const string& path) { _parallel_path = path; }
    // The image size in kilobytes (0: not given).
    long long imageSize() const { return _image_size; }
    void imageSize(long long kb) { _image_size = kb; }
    // The umask as nine permission characters ("rwxr-x---"; empty: none).
    const string& umask() const { return _umask; }
    void umask(const string& text) { _umask = text; }
    // The checkpoint file and the directory a restarted step runs in.
    const string& ckptFile() const { return _ckpt_file; }
    void ckptFile(const string& path) { _ckpt_file = path; }
    const string& ckptExecuteDir() const { return _ckpt_execute_dir; }
    void ckptExecuteDir(const string& dir) { _ckpt_execute_dir = dir; }
    ckpt_execute_dir_source_t ckptExecuteDirSource() const { return (ckpt_execute_dir_source_t)_ckpt_execute_dir_source; }
    void ckptExecuteDirSource(ckpt_execute_dir_source_t source) { _ckpt_execute_dir_source = source; }
    QV_LARGE_PAGE largePage() const { return (QV_LARGE_PAGE)_large_page; }
    void largePage(QV_LARGE_PAGE setting) { _large_page = setting; }
    // The data-staging dependency ("" : none).
    const string& dstgDependency() const { return _dstg_dependency; }
    void dstgDependency(const string& text) { _dstg_dependency = text; }
    // The stage-in step's exit status, a full wait status (0 until known).
    int dstgInExitStatus() const { return _dstg_in_exit_status; }
    void dstgInExitStatus(int status) { _dstg_in_exit_status = status; }
    // A supercomputer step's block: the midplanes and the I/O links it
    // uses, in order.
    Vector<string>& hxMidplanes() { return _hx_midplanes; }
    const Vector<string>& hxMidplanes() const { return _hx_midplanes; }
    Vector<string>& hxIoLinks() { return _hx_io_links; }
    const Vector<string>& hxIoLinks() const { return _hx_io_links; }

    // The limit of `which`; the hard and soft values are -1 until set.
    QvLimit& limit(limit_t which);
    const QvLimit& limit(limit_t which) const { return const_cast<StepVars*>(this)->limit(which); }
    // The eleven process limits in the order the starter sets them (CPU,
    // CORE, AS, DATA, FSIZE, LOCKS, MEMLOCK, NOFILE, NPROC, RSS, STACK).
    static const limit_t processLimits[PROCESS_LIMITS];

    int routeFastPath(QvStream& stream) override;

#define QV_FIELDS_FILE "sdo/fields/StepVarsFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
