// qv_configurator_publish_bench: one publication of a configuration of
// 2,000 machine stanzas, as the configurator makes it (master file, source,
// buffers, segment), from the files, from SQLite and from the private
// PostgreSQL server of the database tests, beside a fork, exec and wait of
// /bin/true measured in the same run (the programs' reader gives the
// configurator 60 s). Needs root, for the segment, in an IPC namespace of
// its own; PostgreSQL needs the server of tools/start-postgres.sh on the
// build's state directory (otherwise that case is skipped). A measurement,
// not a test.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "DBTestSupport.h"
#include "config/ConfigurationReader.h"
#include "config/QvConfigToShm.h"
#include "db/CfglocData.h"
#include "db/ConfigDatabase.h"
#include "qvrdbapi/DBSchema.h"
#include "util/QvError.h"

namespace {

const int kMachines = 2000;

bool privateIpc() {
    static int state = -1;
    if (state < 0) state = geteuid() == 0 && unshare(CLONE_NEWIPC) == 0 ? 1 : 0;
    return state == 1;
}

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// An installation in a folder of its own: the files, and with a data
// source the master file naming it and the configuration stored there.
struct Installation {
    std::string dir;
    std::string master;
    std::string why;  // not empty: it could not be made

    explicit Installation(const TestDatabase* db) {
        char name[] = "/tmp/qv_publish_bench.XXXXXX";
        dir = mkdtemp(name) ? name : "/tmp";
        master = dir + "/Quivr.cfg";
        std::string admin;
        for (int i = 0; i < kMachines; i++)
            admin += "node-" + std::to_string(i) + ": type = machine\n    schedd_host = " +
                     (i % 2 ? "true" : "false") + "\n    central_manager = false\n";
        write(dir + "/Quivr_admin", admin);
        write(dir + "/Quivr_config", "ADMIN_FILE = Quivr_admin\nCLUSTER_NAME = bench\nRELEASEDIR = /opt/quivr\n");
        write(master, std::string("QuivrConfig = Quivr_config\nQuivrHostName = node-0\n") +
                          (db ? "QuivrDB = " + db->dataSource + "\n" : ""));
        if (db == nullptr) return;
        MasterConfigData data;
        string errors;
        std::unique_ptr<DBConnection> connection(ConfigDatabase::openConnection(db->dataSource.c_str()));
        if (!connection || DBSchema::install(*connection) != 0 || data.read(master.c_str(), errors) != 0) {
            why = "the database cannot be set up";
            return;
        }
        std::unique_ptr<Configuration> files = ConfigurationReader::readFiles(data, errors);
        if (!files || ConfigDatabase::storeConfiguration(*files, errors) != 0) why = errors.c_str();
    }
    ~Installation() {
        for (const char* f : {"/Quivr.cfg", "/Quivr_config", "/Quivr_admin"}) unlink((dir + f).c_str());
        rmdir(dir.c_str());
    }
};

// Publications of `db`'s installation (the files without one).
void publish(benchmark::State& state, const TestDatabase* db) {
    if (!privateIpc()) {
        state.SkipWithError("needs root for an IPC namespace of its own");
        return;
    }
    Installation inst(db);
    if (!inst.why.empty()) {
        state.SkipWithError(inst.why.c_str());
        return;
    }
    setenv("QUIVR_CONFIG", inst.master.c_str(), 1);
    for (auto _ : state) {
        QvConfigToShm* builder = new QvConfigToShm(InstallationEnvironment());
        builder->get_ref(nullptr);
        builder->setOptions(QvConfigToShm::OPT_FORCE);
        try {
            if (builder->masterConfig() != 0) throw new QvError("no master file");
            builder->read(QV_PUBLISH_TYPE);
        } catch (QvError* error) {
            string text;
            error->explain(text);
            delete error;
            builder->rel_ref(nullptr);
            state.SkipWithError(text.c_str());
            return;
        }
        builder->rel_ref(nullptr);
    }
    unsetenv("QUIVR_CONFIG");
}

void BM_PublishFromFiles(benchmark::State& state) { publish(state, nullptr); }

void BM_PublishFromSQLite(benchmark::State& state) {
    TestDatabase db = DBTestEnvironment::fresh("sqlite");
    if (!db.skip.empty()) {
        state.SkipWithError(db.skip.c_str());
        return;
    }
    publish(state, &db);
    DBTestEnvironment::drop(db);
}

void BM_PublishFromPostgreSQL(benchmark::State& state) {
    TestDatabase db = DBTestEnvironment::fresh("postgresql", true);
    if (!db.skip.empty()) {
        state.SkipWithError(db.skip.c_str());
        return;
    }
    std::string location = DBTestEnvironment::directory() + "/cfgloc-bench";
    write(location, "kind = postgresql\ndsn = " + db.dataSource + "\nuser = " + db.user + "\npassword = " +
                        db.password + "\n");
    chmod(location.c_str(), 0600);
    setCfglocPath(location.c_str());
    publish(state, &db);
    setCfglocPath(nullptr);
    unlink(location.c_str());
    DBTestEnvironment::drop(db);
}

// The physical baseline: starting and reaping a program that does nothing.
void BM_ForkExecWaitTrue(benchmark::State& state) {
    for (auto _ : state) {
        pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/true", "true", (char*)nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

}  // namespace

BENCHMARK(BM_ForkExecWaitTrue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PublishFromFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PublishFromSQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PublishFromPostgreSQL)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
