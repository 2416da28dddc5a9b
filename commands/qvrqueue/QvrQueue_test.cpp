// qvrqueue's command line and its table listings, against the fake
// resource manager: the command line's rules as one table, the filters
// sent, and the standard, -f and -r listings of one set of jobs with the
// catalog and without it.
#include "QueueCommandFixture.h"

namespace qvharness {
namespace {

// Held without a newline, because it is compared with what firstLine returns. The long usage
// begins with the same line.
const std::string USAGE =
    "Usage: qvrq [ -? ] [ -H ] [ -v ] [ -W ] [ -l ] [ -m ] [ -w ] [ -j joblist | joblist ] [ -u userlist ] "
    "[ -h hostlist ] [ -f category_list ] [ -r category_list ] [ -S <total | user | group | class> ]";

// Here a is the option met later on the line and b the earlier one, except that -S is named second
// whichever came first: -l -f names -f and then -l, while -W -S user and -S user -W both name -W
// and then -S.
std::string incompatible(const char* a, const char* b) {
    return std::string("qvrq: 2512-038 The ") + a + " option and the " + b + " option are not compatible.";
}

// One command line and the way it has to end. Only the first line of the output is compared, plus
// whether the short usage is the line after it; text further down is not checked.
struct LineCase {
    const char* what;
    std::vector<std::string> args;
    // Without its newline, as firstLine gives it.
    std::string first;
    bool synopsis;  // the short usage follows the first line
    int status;
};

const std::string CATEGORIES_BAD =
    "qvrq: 2512-271 An error was detected while processing the parameters of the -r or -f option.";
// Expected in two cases: no job list at all, and hostB.1, which names a whole job and not a step.
const std::string NO_STEP = "qvrq: 2512-278 A step id must be specified when the -w and -h options are specified.";

// No job and no summary row is set up, so a listing or summary that passes the checks ends in
// NO_JOBS with status 0, and one with -w in NOT_ENFORCED, also with 0. These endings tell an
// accepted line from a refused one, which ends with 1.
TEST_F(QvrQueueTest, TheCommandLineEndsAsItsRulesSay) {
    ASSERT_NO_FATAL_FAILURE(publish());
    ASSERT_NO_FATAL_FAILURE(serve());
    // The second %id is already a duplicate, so 33 of them have to end in the same message as the
    // short %st %id %st.
    std::vector<std::string> many = {"-f"};
    for (int i = 0; i < 33; i++) many.push_back("%id");
    // The order within a pair matters. The check made for -w leaves out -u, so -w -u alice is
    // refused while -u alice -w passes. Likewise -H before -X ends with status 0, although -X by
    // itself ends with 1.
    const LineCase cases[] = {
        // Each pair of the conflict table, both ways round.
        {"a job list after -S", {"-S", "user", "-j", "hostB.1"}, incompatible("-j", "-S"), true, 1},
        {"a job list before -S", {"hostB.1", "-S", "user"}, incompatible("-j", "-S"), true, 1},
        {"-W after -S", {"-S", "user", "-W"}, incompatible("-W", "-S"), true, 1},
        {"-W before -S", {"-W", "-S", "user"}, incompatible("-W", "-S"), true, 1},
        {"-f after -l", {"-l", "-f", "%id"}, incompatible("-f", "-l"), true, 1},
        {"-l after -f", {"-f", "%id", "-l"}, incompatible("-l", "-f"), true, 1},
        {"-f after -r", {"-r", "%id", "-f", "%id"}, incompatible("-f", "-r"), true, 1},
        {"-r after -f", {"-f", "%id", "-r", "%id"}, incompatible("-r", "-f"), true, 1},
        {"-f after -w", {"-w", "-f", "%id"}, incompatible("-f", "-w"), true, 1},
        {"-w after -f", {"-f", "%id", "-w"}, incompatible("-w", "-f"), true, 1},
        {"-f after -m", {"-m", "-f", "%id"}, incompatible("-f", "-m"), true, 1},
        {"-m after -f", {"-f", "%id", "-m"}, incompatible("-m", "-f"), true, 1},
        {"-f with -S", {"-f", "%id", "-S", "total"}, incompatible("-f", "-S"), true, 1},
        {"-r after -l", {"-l", "-r", "%id"}, incompatible("-r", "-l"), true, 1},
        {"-l after -r", {"-r", "%id", "-l"}, incompatible("-l", "-r"), true, 1},
        {"-r after -w", {"-w", "-r", "%id"}, incompatible("-r", "-w"), true, 1},
        {"-w after -r", {"-r", "%id", "-w"}, incompatible("-w", "-r"), true, 1},
        {"-r after -m", {"-m", "-r", "%id"}, incompatible("-r", "-m"), true, 1},
        {"-m after -r", {"-r", "%id", "-m"}, incompatible("-m", "-r"), true, 1},
        {"-r with -S", {"-S", "user", "-r", "%id"}, incompatible("-r", "-S"), true, 1},
        {"-l after -w", {"-w", "-l"}, incompatible("-l", "-w"), true, 1},
        {"-w after -l", {"-l", "-w"}, incompatible("-w", "-l"), true, 1},
        {"-l after -m", {"-m", "-l"}, incompatible("-l", "-m"), true, 1},
        {"-m after -l", {"-l", "-m"}, incompatible("-m", "-l"), true, 1},
        {"-l with -S", {"-l", "-S", "class"}, incompatible("-l", "-S"), true, 1},
        {"-m after -w", {"-w", "-m"}, incompatible("-m", "-w"), true, 1},
        {"-w after -m", {"-m", "-w"}, incompatible("-w", "-m"), true, 1},
        {"-m with -S", {"-S", "class", "-m"}, incompatible("-m", "-S"), true, 1},
        {"-w with -S", {"-w", "-S", "group"}, incompatible("-w", "-S"), true, 1},
        {"-h with -S", {"-S", "user", "-h", "hostB"}, incompatible("-h", "-S"), true, 1},
        {"-u with -S", {"-u", "alice", "-S", "user"}, incompatible("-u", "-S"), true, 1},
        {"-u after -w", {"-w", "-u", "alice"}, incompatible("-u", "-w"), true, 1},
        {"-w does not look at -u", {"-u", "alice", "-w"}, NOT_ENFORCED, false, 0},
        // The summary kinds, in any case; the summary answer holds no row.
        {"-S Total", {"-S", "Total"}, NO_JOBS, false, 0},
        {"-S USER", {"-S", "USER"}, NO_JOBS, false, 0},
        {"-S gRoUp", {"-S", "gRoUp"}, NO_JOBS, false, 0},
        {"-S class", {"-S", "class"}, NO_JOBS, false, 0},
        {"-S with an unknown kind fails",
         {"-S", "everyone"},
         "qvrq: 2512-417 No valid job summary type was specified. A valid job summary type is required with the -S "
         "option.",
         false,
         1},
        {"-S alone fails",
         {"-S"},
         "qvrq: 2512-417 No valid job summary type was specified. A valid job summary type is required with the -S "
         "option.",
         false,
         1},
        // Letters of other commands.
        {"-X", {"-X"}, USAGE, false, 1},
        {"-c", {"-c", "x"}, USAGE, false, 1},
        {"-x", {"-x"}, USAGE, false, 1},
        {"-d", {"-d"}, USAGE, false, 1},
        {"-s", {"-s"}, USAGE, false, 1},
        {"-b", {"-b"}, USAGE, false, 1},
        {"-R", {"-R"}, USAGE, false, 1},
        {"three filters", {"-h", "hostB", "-u", "alice", "-m"}, "qvrq: 2512-176 Internal errors detected. Exiting.",
         false, 1},
        // The lists together.
        {"-w -h without a step", {"-w", "-h", "hostB"}, NO_STEP, true, 1},
        {"-w with two hosts",
         {"hostB.1.0", "-w", "-h", "hostB", "hostC"},
         "qvrq: 2512-279 The -w option only supports a single hostname.",
         true,
         1},
        {"-w -h with a whole job", {"hostB.1", "-w", "-h", "hostB"}, NO_STEP, true, 1},
        {"-w -h with two steps",
         {"hostB.1.0", "hostB.1.1", "-w", "-h", "hostB"},
         "qvrq: 2512-280 The combination of -w and -h only supports a single step id.",
         true,
         1},
        {"-w -h with one step", {"hostB.1.0", "-w", "-h", "hostB"}, NOT_ENFORCED, false, 0},
        {"-h with a job list and no -w",
         {"hostB.1", "-h", "hostB"},
         "qvrq: The -h option is compatible with a job list only when the -w option is also specified.",
         true,
         1},
        {"-u after a job list",
         {"hostB.1", "-u", "alice"},
         "qvrq: 2512-261 The -u option can not be used when a job list has already been specified.",
         true,
         1},
        {"a job list after -u",
         {"-u", "alice", "-j", "hostB.1"},
         "qvrq: 2512-274 A job list can not be specified when a user list has also been specified.",
         false,
         1},
        {"a second job list", {"hostB.1", "-W", "hostB.2"}, "qvrq: 2512-273 A job list can be specified only once.",
         true, 1},
        {"-j without ids", {"-j"}, "qvrq: 2512-275 An error was detected while processing the list of job names.",
         false, 1},
        {"an id that is none",
         {"-j", "a.b.c.d"},
         "qvrq: 2512-232 The format of character string specified \"a.b.c.d\" is not valid for a Quiverstack job "
         "or job step.",
         false,
         1},
        {"-h without hosts",
         {"-h"},
         "qvrq: 2512-250 No hostlist was specified. A hostlist is required with the -h option.",
         true,
         1},
        {"-u without users",
         {"-u"},
         "qvrq: 2512-251 No userlist was specified. A userlist is required with the -u option.",
         true,
         1},
        // Categories.
        {"-f without categories", {"-f"}, CATEGORIES_BAD, false, 1},
        {"an unknown category",
         {"-f", "%id", "%zz"},
         "qvrq: 2512-296 An invalid category associated with -f or -r option has been specified.",
         false,
         1},
        {"Xu is no category",
         {"-r", "%Xu"},
         "qvrq: 2512-296 An invalid category associated with -f or -r option has been specified.",
         false,
         1},
        {"a repeated category",
         {"-f", "%st", "%id", "%st"},
         "qvrq: 2512-293 A duplicate category associated with -f or -r option has been specified.",
         false,
         1},
        {"33 category words",
         many,
         "qvrq: 2512-293 A duplicate category associated with -f or -r option has been specified.",
         false,
         1},
        {"a non-ASCII argument",
         {"-u", "j\xc3\xb6rg"},
         "qvrq: 2512-297 The arguments of this command contain characters not in the ASCII character set. Exiting.",
         false,
         1},
        {"the short usage", {"-?"}, USAGE, false, 0},
        {"the long usage", {"-H", "-X"}, USAGE, false, 0},
        {"an empty queue", {}, NO_JOBS, false, 0},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        CommandOutcome o = run(c.args);
        EXPECT_EQ(c.status, o.status) << o.out << o.err;
        EXPECT_EQ(c.first, firstLine(o.out)) << o.out << o.err;
        // Without a newline find gives npos, and npos + 1 wraps to 0, so rest is then the whole
        // output. With one, the position is at most size(), which substr accepts and answers with
        // an empty string.
        std::string rest = o.out.substr(std::min(o.out.size(), o.out.find('\n') + 1));
        // Compared both ways: a missing usage line fails, and so does one that follows where
        // synopsis is false. Where the usage is itself the first line synopsis is false, since it
        // is not repeated below.
        EXPECT_EQ(c.synopsis, firstLine(rest) == USAGE) << o.out;
    }
}

// The queue stays empty, as only the request matters here. Each command has to send exactly one,
// and its code, flag and four lists are compared whole, so a filter sent without being asked for
// fails as well as a missing one.
TEST_F(QvrQueueTest, TheFiltersSentAreTheOptionsLists) {
    ASSERT_NO_FATAL_FAILURE(publish());
    ASSERT_NO_FATAL_FAILURE(serve());
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int code;
        // The filter bits joined together: -u and -h on one line give QUERY_HOST | QUERY_USER, and
        // a line without a filter gives QUERY_ALL. For a summary it carries the kind instead, so
        // -S total is QUERY_ALL too.
        int flag;
        // The defaults let a row stop early: a list left out is expected to be empty. The order is
        // hosts, users, jobs, steps, so a row that wants only steps has to give three empty lists
        // first.
        std::vector<std::string> hosts = {}, users = {}, jobs = {}, steps = {};
    } cases[] = {
        {"everything", {}, QueryJobsCmd, QUERY_ALL},
        {"hosts and users", {"-u", "alice", "bob", "-h", "hostB", "hostD"}, QueryJobsCmd, QUERY_HOST | QUERY_USER,
         {"hostB", "hostD"}, {"alice", "bob"}},
        {"users, medium", {"-m", "-u", "alice"}, QueryJobsCmd, QUERY_USER | QUERY_MEDIUM, {}, {"alice"}},
        {"medium with a job list sends no medium filter", {"-m", "hostB.1", "hostB.2.0"}, QueryJobsCmd,
         QUERY_JOBID | QUERY_STEPID, {}, {}, {"hostB.1"}, {"hostB.2.0"}},
        {"steps alone, cut at their cluster", {"-j", "hostB.2.0@east", "hostB.2.1"}, QueryJobsCmd, QUERY_STEPID, {},
         {}, {}, {"hostB.2.0", "hostB.2.1"}},
        {"the summary by class", {"-S", "class"}, QueryJobQueueSummaryCmd, QUERY_CLASS},
        {"the whole queue's summary", {"-S", "total"}, QueryJobQueueSummaryCmd, QUERY_ALL},
    };
    // The number of requests the fake had received before the current run, so got[seen] is the new
    // one.
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CommandOutcome o = run(c.args);
        EXPECT_EQ(0, o.status) << o.out << o.err;
        std::vector<Received> got = requests();
        // This has to be an ASSERT, because the next line indexes the vector. It also catches a
        // run that sent more than one request.
        ASSERT_EQ(seen + 1, got.size());
        const Received& request = got[seen];
        seen = got.size();
        EXPECT_EQ(c.code, request.code);
        // The unpacked request is given back by rel_ref at the end of the loop body. The checks in
        // between are EXPECTs, which carry on after a failure, so the release is still reached.
        QueryParms* parms = requestOf(request);
        EXPECT_EQ(c.flag, parms->flag);
        EXPECT_EQ(c.hosts, texts(parms->host_list));
        EXPECT_EQ(c.users, texts(parms->user_list));
        EXPECT_EQ(c.jobs, texts(parms->job_list));
        EXPECT_EQ(c.steps, texts(parms->step_list));
        parms->rel_ref("test");
    }
}


// Every state the standard table orders: alice's job (a running step, a
// waiting one, a user-held one), bob's held steps, carol's preempted and
// ended ones with one in a state past the table (23), dave's scale-across
// job.
void statesFixture(std::vector<Job*>& jobs) {
    // T0 prints as midnight, so 3600 seconds later is 01:00. All three steps share the queue date,
    // and their order in the table comes from their states.
    Job* alice = jobOf("hostB", 1, "alice", T0 + 3600, {Step::STATE_RUNNING, Step::STATE_IDLE, Step::STATE_IDLE});
    stepOf(alice, 0)->stepVars()->jobClass("short");
    runningOn(stepOf(alice, 0), "hostD");
    // The step is idle in state and held only by this flag, which is enough to print H and to
    // count it as held, not as waiting.
    stepOf(alice, 2)->flags(Step::FLAG_USER_HOLD);
    // Four idle steps with different hold flags and one in STATE_HOLD without a flag. A system
    // hold or a move-job hold alone prints S, either of them together with a user hold prints HS,
    // and STATE_HOLD prints H. All five count as held.
    Job* bob = jobOf("hostB", 2, "bob", T0,
                     {Step::STATE_IDLE, Step::STATE_IDLE, Step::STATE_IDLE, Step::STATE_HOLD, Step::STATE_IDLE});
    stepOf(bob, 0)->flags(Step::FLAG_SYSTEM_HOLD);
    stepOf(bob, 1)->flags(Step::FLAG_MOVE_JOB_HOLD);
    stepOf(bob, 2)->flags(Step::FLAG_USER_HOLD | Step::FLAG_SYSTEM_HOLD);
    stepOf(bob, 4)->flags(Step::FLAG_USER_HOLD | Step::FLAG_MOVE_JOB_HOLD);
    // The last state is the one past the table: its step, hostB.3.6, gets no line and no place in
    // the counts, and -D names it before the table.
    Job* carol = jobOf("hostB", 3, "carol", T0 + 7200,
                       {Step::STATE_PREEMPTED, Step::STATE_PREEMPTED, Step::STATE_COMPLETED, Step::STATE_REMOVED,
                        Step::STATE_VACATED, Step::STATE_CANCELED, Step::STATE_MIGRATE_PENDING});
    // One of the two preempted steps has a preemption id of 100 characters. Both have to print the
    // same plain E line in the standard table.
    stepOf(carol, 1)->preemptionSystemId(std::string(100, 'p').c_str());
    Job* dave = jobOf("hostB", 4, "dave", T0 + 60, {Step::STATE_RUNNING, Step::STATE_PENDING});
    for (Step* s : listed::steps(*dave)) s->parallel_mode = Step::PARALLEL;
    // The step is given a machine as well, so the table has to show scale_across in place of
    // hostD.
    stepOf(dave, 0)->stepVars()->clusterOption("scale_across");
    runningOn(stepOf(dave, 0), "hostD");
    jobs = {alice, bob, carol, dave};
}

// The 17 steps less hostB.3.6 make these 16 lines. State decides first, then queue date: among the
// running ones hostB.4.0 at 00:01 precedes hostB.1.0 at 01:00. The printed letter is not the key:
// hostB.1.2 and hostB.2.3 both print H, yet the first, idle with a user hold, stands ahead
// although it was queued an hour later than the second, which is in STATE_HOLD. The blank line
// before the trailer is part of this text.
const std::string STANDARD_TABLE =
    "Id                       Owner      Submitted   ST Class        Running On \n"
    "------------------------ ---------- ----------- -- ------------ -----------\n"
    "hostB.4.0@hostB          dave        1/1  00:01 R  batch        scale_across\n"
    "hostB.1.0@hostB          alice       1/1  01:00 R  short        hostD      \n"
    "hostB.4.1@hostB          dave        1/1  00:01 P  batch                   \n"
    "hostB.2.0@hostB          bob         1/1  00:00 S  batch                   \n"
    "hostB.2.1@hostB          bob         1/1  00:00 S  batch                   \n"
    "hostB.2.2@hostB          bob         1/1  00:00 HS batch                   \n"
    "hostB.2.4@hostB          bob         1/1  00:00 HS batch                   \n"
    "hostB.1.1@hostB          alice       1/1  01:00 I  batch                   \n"
    "hostB.1.2@hostB          alice       1/1  01:00 H  batch                   \n"
    "hostB.2.3@hostB          bob         1/1  00:00 H  batch                   \n"
    "hostB.3.0@hostB          carol       1/1  02:00 E  batch                   \n"
    "hostB.3.1@hostB          carol       1/1  02:00 E  batch                   \n"
    "hostB.3.4@hostB          carol       1/1  02:00 V  batch                   \n"
    "hostB.3.5@hostB          carol       1/1  02:00 CA batch                   \n"
    "hostB.3.3@hostB          carol       1/1  02:00 RM batch                   \n"
    "hostB.3.2@hostB          carol       1/1  02:00 C  batch                   \n"
    "\n";

TEST_F(QvrQueueTest, TheStandardTableListsEveryStepByStateThenQueueDateAndCountsThemInTheTrailer) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(statesFixture(jobs));
    ASSERT_NO_FATAL_FAILURE(serve());
    // Of the 16 steps listed, the four with V, CA, RM and C are not counted, which gives 12 = 1 +
    // 1 + 2 + 6 + 2. The six held are bob's five and hostB.1.2.
    const std::string QUEUE = "12 job step(s) in queue, 1 waiting, 1 pending, 2 running, 6 held, 2 preempted\n";
    const std::string QUERY = "12 job step(s) in query, 1 waiting, 1 pending, 2 running, 6 held, 2 preempted\n";
    // The fake sends its whole job list whatever filter it is given, so -u alice prints everyone's
    // steps, and only the word query in the trailer shows that a filter was used.
    struct {
        const char* what;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"the whole queue", {}, STANDARD_TABLE + QUEUE},
        {"a user's jobs are a query", {"-u", "alice"}, STANDARD_TABLE + QUERY},
        {"-D names the step it drops first",
         {"-D"},
         "Status of job step hostB.3.6@hostB can not be determined. Status = 23\n" + STANDARD_TABLE + QUEUE},
    };
    for (const auto& c : cases) {
        // The texts used without a catalog have to agree with the catalog's down to the padding,
        // so each case runs both ways against one expected text.
        for (Catalogs catalogs : {Catalogs::FOUND, Catalogs::NONE}) {
            SCOPED_TRACE(std::string(c.what) + (catalogs == Catalogs::FOUND ? ", catalog" : ", no catalog"));
            CommandOutcome o = run(c.args, catalogs);
            EXPECT_EQ(0, o.status) << o.err;
            EXPECT_EQ(c.out, o.out) << o.err;
        }
    }
}

// erin's job of three steps: one running on hostD, one ended in a parallel
// MPICH run with a large image, a PVM one waiting on the machine it was
// given.
void categoriesFixture(std::vector<Job*>& jobs) {
    // One day, one hour, one minute and one second after T0, which prints as 01/02 01:01; neither
    // listing shows the seconds.
    Job* erin = jobOf("hostB", 10, "erin", T0 + 86400 + 3661,
                      {Step::STATE_RUNNING, Step::STATE_COMPLETED, Step::STATE_IDLE});
    for (Step* s : listed::steps(*erin)) {
        s->stepVars()->group("qvg");
        s->stepVars()->accountNo("acct7");
    }
    Step* running = stepOf(erin, 0);
    runningOn(running, "hostD");
    // Only this step gets a dispatch date, so the lines of the other two leave that column empty.
    running->dispatchTime(T0 + 86400 + 7200);
    running->stepVars()->imageSize(20480);
    // This step's values show where the two listings differ. Its return code 1234 appears as 999
    // in the three places of the CC column and in full in the raw line. Its image size has 12
    // digits for a column of 11, so the table prints 2.000e+11 and the raw line all the digits.
    Step* ended = stepOf(erin, 1);
    ended->parallel_mode = Step::PARALLEL;
    // The flag shows only in the raw line, as MPICH Parallel; the table prints PAR.
    ended->stepVars()->flags(StepVars::STEPVARS_FLAG_MPICHJOB);
    ended->completionDate(T0 + 2 * 86400);
    ended->returnCode(1234);
    ended->stepVars()->imageSize(200000000000LL);
    // The start date fills the Hold Until column, here 01/01 00:00, even though the step has
    // already completed.
    ended->stepVars()->startDate(T0);
    Step* waiting = stepOf(erin, 2);
    // An idle step that already has a machine prints (alloc) under Running On instead of the
    // machine's name, and still counts 1 under NM.
    waiting->parallel_mode = Step::PVM;
    runningOn(waiting, "hostD");
    jobs = {erin};
}

// The table's columns follow the order of these words, so moving one here needs the same move in
// the expected header, lines and raw fields.
const char* const EVERY_CATEGORY[] = {"%jn", "%sn", "%id", "%o",  "%st", "%dq", "%dd", "%dc", "%dh",
                                      "%cc", "%is", "%jt", "%nh", "%nw", "%gl", "%gu", "%a",  "%h"};

TEST_F(QvrQueueTest, TheCategoryTableAndTheRawLinesShowEachCategory) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(categoriesFixture(jobs));
    ASSERT_NO_FATAL_FAILURE(serve());
    std::vector<std::string> every = {"-f"};
    every.insert(every.end(), std::begin(EVERY_CATEGORY), std::end(EVERY_CATEGORY));
    // The raw lines end with the id, so that no line ends in its separator.
    std::vector<std::string> raw = {"-r"};
    // The comparison goes through std::string because two const char pointers would be compared by
    // address and not by text.
    for (const char* c : EVERY_CATEGORY)
        if (std::string(c) != "%id") raw.push_back(c);
    raw.push_back("%id");
    // A raw line keeps an empty field for a category without a value, so each has 17 separators:
    // the four marks after step0's dispatch date enclose three empty fields. Raw dates also carry
    // the year, which the table drops. The trailer counts 2 of the 3 steps, as the completed one
    // is listed but no longer in the queue.
    struct {
        const char* what;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"-f with every category (NW's cells stay empty)", every,
         "Job Name             Step Name            Step Id                  Owner       ST Queue Date  Disp. Date  "
         "Comp. Date  Hold Until  CC  Im.Size     Type NM   NW   QV Group   Unix Group Account  Running On         "
         "     \n"
         "-------------------- -------------------- ------------------------ ----------- -- ----------- ----------- "
         "----------- ----------- --- ----------- ---- ---- ---- ---------- ---------- -------- "
         "------------------------\n"
         "job10                step0                hostB.10.0@hostB         erin        R  01/02 01:01 01/02 02:00 "
         "                            20480       SER  1     qvg        gerin      acct7    hostD                   \n"
         "job10                step1                hostB.10.1@hostB         erin        C  01/02 01:01             "
         "01/03 00:00 01/01 00:00 999 2.000e+11   PAR  0     qvg        gerin      acct7                            \n"
         "job10                step2                hostB.10.2@hostB         erin        I  01/02 01:01             "
         "                            0           PVM3 1     qvg        gerin      acct7    (alloc)                 \n"
         "\n"
         "2 job step(s) in queue, 1 waiting, 0 pending, 1 running, 0 held, 0 preempted\n"},
        {"-r with every category, no trailer", raw,
         "job10!step0!erin!R!01/02/2026 01:01!01/02/2026 02:00!!!!20480!Serial!1!!qvg!gerin!acct7!hostD!"
         "hostB.10.0@hostB\n"
         "job10!step1!erin!C!01/02/2026 01:01!!01/03/2026 00:00!01/01/2026 00:00!1234!200000000000!MPICH "
         "Parallel!0!!qvg!gerin!acct7!!hostB.10.1@hostB\n"
         "job10!step2!erin!I!01/02/2026 01:01!!!!!0!PVM3!1!!qvg!gerin!acct7!(alloc)!hostB.10.2@hostB\n"},
    };
    for (const auto& c : cases) {
        for (Catalogs catalogs : {Catalogs::FOUND, Catalogs::NONE}) {
            SCOPED_TRACE(std::string(c.what) + (catalogs == Catalogs::FOUND ? ", catalog" : ", no catalog"));
            CommandOutcome o = run(c.args, catalogs);
            EXPECT_EQ(0, o.status) << o.err;
            EXPECT_EQ(c.out, o.out) << o.err;
        }
    }
}

// Ids too long for their column, one for each way of shortening them:
// both parts long, the tail long, the host long.
void idsFixture(std::vector<Job*>& jobs) {
    // Queued one second apart, which fixes their order although all three print 00:00. The last
    // argument is the host after the @; heidi's job leaves it out and prints hostB. Her submitting
    // host loses its domain even in the wide listing.
    jobs = {jobOf("submittinghostnumber1", 5, "frank", T0, {Step::STATE_IDLE}, "scheddhost07"),
            jobOf("short", 6, "grace", T0 + 1, {Step::STATE_IDLE}, "a-very-long-schedd-host-name"),
            jobOf("averylonghostnamefortest.example.com", 7, "heidi", T0 + 2, {Step::STATE_IDLE})};
}

// The Step Id column has 24 places. With both hosts too long, the first is cut to
// submittinghostnum- and one letter of the second is left: 18 + 4 + 2 = 24. With one long host,
// only that one is cut, as in averylonghost-.7.0@hostB. The closing dash marks a cut, though the
// single letter left of a second host has no room for it. With -W the column grows to the longest
// id, 38 places here, and this holds with -f too.
TEST_F(QvrQueueTest, LongIdsAreShortenedUnlessTheColumnsWiden) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(idsFixture(jobs));
    ASSERT_NO_FATAL_FAILURE(serve());
    // The leading newline makes the blank line after the table, which STANDARD_TABLE carries at
    // its own end instead.
    const std::string TRAILER = "\n3 job step(s) in queue, 3 waiting, 0 pending, 0 running, 0 held, 0 preempted\n";
    struct {
        const char* what;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"shortened",
         {},
         "Id                       Owner      Submitted   ST Class        Running On \n"
         "------------------------ ---------- ----------- -- ------------ -----------\n"
         "submittinghostnum-.5.0@s frank       1/1  00:00 I  batch                   \n"
         "short.6.0@a-very-long-s- grace       1/1  00:00 I  batch                   \n"
         "averylonghost-.7.0@hostB heidi       1/1  00:00 I  batch                   \n" +
             TRAILER},
        {"-W",
         {"-W"},
         "Id                                     Owner      Submitted   ST Class        Running On \n"
         "-------------------------------------- ---------- ----------- -- ------------ -----------\n"
         "submittinghostnumber1.5.0@scheddhost07 frank       1/1  00:00 I  batch                   \n"
         "short.6.0@a-very-long-schedd-host-name grace       1/1  00:00 I  batch                   \n"
         "averylonghostnamefortest.7.0@hostB     heidi       1/1  00:00 I  batch                   \n" +
             TRAILER},
        {"-W with -f",
         {"-f", "%id", "%o", "-W"},
         "Step Id                                Owner      \n"
         "-------------------------------------- -----------\n"
         "submittinghostnumber1.5.0@scheddhost07 frank      \n"
         "short.6.0@a-very-long-schedd-host-name grace      \n"
         "averylonghostnamefortest.7.0@hostB     heidi      \n" +
             TRAILER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CommandOutcome o = run(c.args);
        EXPECT_EQ(0, o.status) << o.err;
        EXPECT_EQ(c.out, o.out) << o.err;
    }
}

// A job without steps differs from no job at all: the answer does hold a job, so a trailer of
// zeros is printed and not the no status line. The leading blank line stays although there is no
// table above it.
TEST_F(QvrQueueTest, AJobWithoutStepsGivesATrailerOfZerosAndNoTable) {
    ASSERT_NO_FATAL_FAILURE(open());
    jobs = {jobOf("hostB", 9, "ivan", T0, {})};
    ASSERT_NO_FATAL_FAILURE(serve());
    // The first element spells out its type because the loop cannot deduce one from bare braced
    // lists; the second list then converts to it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-f", "%id"}}) {
        CommandOutcome o = run(args);
        EXPECT_EQ(0, o.status) << o.err;
        EXPECT_EQ("\n0 job step(s) in queue, 0 waiting, 0 pending, 0 running, 0 held, 0 preempted\n", o.out);
    }
    // The raw listing prints no trailer, so with no step its output is empty, and the status is 0
    // all the same.
    CommandOutcome raw = run({"-r", "%id"});
    EXPECT_EQ(0, raw.status);
    EXPECT_EQ("", raw.out);
}

// No fake is serving here. A listing would end with 1 in that case, as the next test shows, so
// status 0 means that the usage needs no answer from the resource manager.
TEST_F(QvrQueueTest, TheUsageTextsAreTheSameWithAndWithoutTheCatalog) {
    ASSERT_NO_FATAL_FAILURE(publish());
    for (const char* option : {"-?", "-H"}) {
        SCOPED_TRACE(option);
        CommandOutcome found = run({option}, Catalogs::FOUND);
        CommandOutcome none = run({option}, Catalogs::NONE);
        EXPECT_EQ(0, found.status);
        EXPECT_EQ(found.out, none.out);
    }
    CommandOutcome help = run({"-H"});
    // Position 0 means that the long usage begins with the short one, followed by the first
    // option's entry.
    EXPECT_EQ(0u, help.out.find(USAGE + "\n\nOptions:\n\n -?  Provides a short usage message.\n\n"));
    const std::string end =
        "     NOTE: -f, -r, -l options are mutually exclusive.\n\n\n -S <total | user | group | class>\n\n";
    // With a text shorter than the expected end, the unsigned subtraction below would wrap and
    // substr would throw, so the test has to stop here first.
    ASSERT_GE(help.out.size(), end.size());
    EXPECT_EQ(end, help.out.substr(help.out.size() - end.size()));
    EXPECT_NE(std::string::npos, help.out.find("     %jn    Job Name\n")) << "the format's %% prints one %";
}

// Nobody listens on hostA's resource manager port.
TEST_F(QvrQueueTest, NoResourceManagerAnsweringEndsWith2512_301) {
    // Leaving out serve() is what leaves the port unanswered. The listing and the summary have to
    // end alike, with the message in o.out, where their normal output goes too.
    ASSERT_NO_FATAL_FAILURE(publish());
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-S", "user"}}) {
        CommandOutcome o = run(args);
        EXPECT_EQ(1, o.status);
        EXPECT_EQ("qvrq: 2512-301 An error occurred while receiving data from the Quivr_resource_mgr daemon on host "
                  "hostA.\n",
                  o.out)
            << o.err;
    }
}

// The long, medium, summary and statistics listings each send the request
// of their options (-w -h none: it asks the start daemon alone); no start
// daemon answers here, which the statistics listings end with 1 for.
TEST_F(QvrQueueTest, EachListingSendsTheRequestOfItsOptions) {
    // Without this the -w lines would end with NOT_ENFORCED and status 0 instead of the 1 expected
    // below.
    config.set("ENFORCE_RESOURCE_USAGE", "ConsumableCpus");
    ASSERT_NO_FATAL_FAILURE(open());
    // The fixture has running steps on hostD, which gives -w over the queue a start daemon to ask.
    ASSERT_NO_FATAL_FAILURE(statesFixture(jobs));
    summary_rows = {{"alice", 1}};
    ASSERT_NO_FATAL_FAILURE(serve());
    // Only the status and the request are compared; the output is shown when the status is wrong.
    // A plain -m sends QUERY_MEDIUM by itself, not joined to QUERY_ALL.
    struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        int code;  // the request sent, 0 for none
        int flag;
    } cases[] = {
        {"-l", {"-l"}, 0, QueryJobsCmd, QUERY_ALL},
        {"-m", {"-m"}, 0, QueryJobsCmd, QUERY_MEDIUM},
        {"-S", {"-S", "user"}, 0, QueryJobQueueSummaryCmd, QUERY_USER},
        {"-w over the whole queue", {"-w"}, 1, QueryJobsCmd, QUERY_ALL},
        {"-w over a job and a step", {"hostB.1", "hostB.2.0", "-w"}, 1, QueryJobsCmd, QUERY_JOBID | QUERY_STEPID},
        {"-w -h asks the start daemon, not the resource manager", {"hostB.1.0", "-w", "-h", "hostB"}, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fake keeps the requests of earlier cases, so they are counted before the run. The
        // number then has to grow by one, or stay as it was where code is 0.
        size_t before = requests().size();
        CommandOutcome o = run(c.args);
        EXPECT_EQ(c.status, o.status) << o.out << o.err;
        std::vector<Received> got = requests();
        ASSERT_EQ(before + (c.code != 0 ? 1 : 0), got.size());
        // With no new request, got.back() would belong to an earlier case, so the checks below are
        // passed over.
        if (c.code == 0) continue;
        EXPECT_EQ(c.code, got.back().code);
        QueryParms* parms = requestOf(got.back());
        EXPECT_EQ(c.flag, parms->flag);
        parms->rel_ref("test");
    }
}

// One job followed through the real resource manager by the events it is told. The job has to be
// added before an event can change its steps, and each listing is awaited before the next event
// goes out, since a state overtaken by the next one might not be seen.
TEST_F(QvrQueueResMgrTest, EachStepIsIdleThenRunningThenGoneAsTheCacheHasIt) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(startResourceManager());
    Job* job = jobOf("hostB", 1, "alice", T0, {Step::STATE_IDLE, Step::STATE_IDLE});
    jobs = {job};
    AddJobRmEvent* added = AddJobRmEvent::createNew();
    added->job(job);
    ASSERT_NO_FATAL_FAILURE(tell(added));
    // The step lines that follow keep their order when hostB.1.0 turns to R: both steps have the
    // same queue date, and running sorts ahead of idle.
    const std::string HEADER =
        "Id                       Owner      Submitted   ST Class        Running On \n"
        "------------------------ ---------- ----------- -- ------------ -----------\n";
    // Takes what the command last printed, for the failure messages of the three waits.
    std::string last;
    EXPECT_TRUE(listsWithin(HEADER +
                                "hostB.1.0@hostB          alice       1/1  00:00 I  batch                   \n"
                                "hostB.1.1@hostB          alice       1/1  00:00 I  batch                   \n"
                                "\n2 job step(s) in queue, 2 waiting, 0 pending, 0 running, 0 held, 0 preempted\n",
                            last))
        << last << resmgr_log.text();

    // Only the state is told and no machine, so Running On stays empty on the R line. In the
    // trailer one step moves from waiting to running: 2 and 0 become 1 and 1.
    ASSERT_NO_FATAL_FAILURE(stepState("hostB.1.0", Step::STATE_RUNNING));
    EXPECT_TRUE(listsWithin(HEADER +
                                "hostB.1.0@hostB          alice       1/1  00:00 R  batch                   \n"
                                "hostB.1.1@hostB          alice       1/1  00:00 I  batch                   \n"
                                "\n2 job step(s) in queue, 1 waiting, 0 pending, 1 running, 0 held, 0 preempted\n",
                            last))
        << last;

    // The table does print completed steps, such as hostB.3.2 in STANDARD_TABLE, so the no status
    // line awaited at the end shows that the job itself has left the answer, not merely that its
    // steps have ended.
    ASSERT_NO_FATAL_FAILURE(stepState("hostB.1.0", Step::STATE_COMPLETED));
    ASSERT_NO_FATAL_FAILURE(stepState("hostB.1.1", Step::STATE_COMPLETED));
    DeleteJobRmEvent* deleted = DeleteJobRmEvent::createNew();
    // The id names the whole job, without a step number, so a single event removes both steps.
    deleted->jobId(string("hostB.1"));
    ASSERT_NO_FATAL_FAILURE(tell(deleted));
    EXPECT_TRUE(listsWithin("qvrq: There is currently no job status to report.\n", last)) << last;
}

}  // namespace
}  // namespace qvharness
