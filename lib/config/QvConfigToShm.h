// The configurator's configuration builder: reads the local machine's
// configuration from its source and publishes it in the configuration
// segment (six typed buffers), hands it raw to the configurator's parent
// (eight buffers), shows one stanza kind, or removes segments. One object,
// made by the configurator (which holds the one reference and releases it
// at the end), used on its one thread; it owns the configuration it read
// and the bytes of every buffer in datum_list.
#ifndef QV_CONFIG_QV_CONFIG_TO_SHM_H
#define QV_CONFIG_QV_CONFIG_TO_SHM_H

#include <sys/types.h>

#include <memory>
#include <vector>

#include "config/Configuration.h"
#include "config/InstallationEnvironment.h"
#include "config/MasterConfigData.h"
#include "config/QvConfig.h"
#include "config/QvShmConfig.h"
#include "fwork/NetStream.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class ConfigStringContainer;
class QvConfigOutboundTx;

// The stanza kind meaning "publish": no kind is to be shown.
const int QV_PUBLISH_TYPE = 220;
// The transaction codes whose route words the buffers carry.
const int QV_SHM_CMD = 115;
const int QV_RAW_CFG_CMD = 79;
// Debug flag of the builder's progress lines.
const unsigned long long D_CONFIGURATOR = 0x80000ULL;

class QvConfigToShm : public QvConfig {
public:
    // Option bits the run consults (the configurator's flag word).
    enum { OPT_RAW = 2, OPT_REGISTER = 8, OPT_FORCE = 16 };

    // Hands the raw buffers to whoever started the configurator: 0 or a
    // thrown QvError*.
    typedef int (*RawSink)(SimpleVector<datum>& buffers, void* context);

    explicit QvConfigToShm(const InstallationEnvironment& env);
    ~QvConfigToShm() override;
    QvConfigToShm(const QvConfigToShm&) = delete;
    QvConfigToShm& operator=(const QvConfigToShm&) = delete;

    // Reads the master file the environment names. 0, or -1 with the
    // faults logged; the builder then has no master data.
    int masterConfig();
    const MasterConfigData* masterData() const { return master.get(); }
    void setMasterData(const MasterConfigData& data) { master.reset(new MasterConfigData(data)); }

    void setOptions(int flags) { options = flags; }
    void setRawSink(RawSink sink, void* context) {
        raw_sink = sink;
        raw_context = context;
    }
    // Without IPC the run reads and shows or hands over the configuration
    // but never attaches, creates or removes a segment, nor rewrites the
    // master file (a configurator run by an ordinary user).
    void allowIpc(bool allowed) { ipc_allowed = allowed; }
    // The files the configuration names (the configuration file and those
    // it names) are opened with this effective uid, so that a set-user-id
    // run neither shows nor publishes a file its caller may not read. The
    // master file, which names the caller no choice, is read as the process
    // is. Unset (-1): the process's own identity throughout.
    void readFilesAs(uid_t uid) { file_reader_uid = uid; }

    // The whole run. `type` QV_PUBLISH_TYPE publishes; a stanza type (2, 3,
    // 5, 9, 176) shows that kind instead. 0; failures are thrown as QvError*.
    // A key whose segment or semaphore set cannot be used or is not ours
    // gives way to the keys of seeds 2 to 254, then to random keys; the key
    // moved to is recorded in the master file's key line.
    int read(int type);

    // A database source's connection pool could not be set up: the
    // configurator then ends with status 1.
    bool poolFailed() const { return pool_failed; }
    // Before the segments are removed: a host configured from a database,
    // with a published configuration, is deregistered there (a pool of 1
    // to 2; poolFailed() when it cannot be had).
    void deregisterLocalHost();

    // Removes the installation's segments except that of `keep`; counts
    // into the counters when given. Always 0.
    int deleteShm(key_t keep, int* semaphores, int* segments) override;
    // Signals the local master by `update_option` (1 stop: SIGTERM, 2
    // recycle: SIGINT, 3 reconfig: SIGHUP, -1 nothing), printing on
    // standard output; with no master running, removes the segments. 0.
    // The master is the program masterProgram() names (findMasterProcess).
    int updateShm(int update_option);
    // MASTER of the master file while that file is root's and writable by
    // no one else; empty otherwise or without one.
    string masterProgram() const;
    // The same with the option given to setUpdateOption.
    int updateShm() override { return updateShm(update_option); }
    void setUpdateOption(int option) { update_option = option; }
    // Prints the stanzas of `type` on standard output; QV_PUBLISH_TYPE
    // prints nothing.
    void displayConfStanza(QV_Type type) override;

    // The source reader of a host configured from configuration hosts:
    // fetches the raw buffers from the first master that answers and
    // decodes them. 0, or a thrown QvError*.
    int getRawConfigFromServer();
    // 0 when a configuration host answered, -1 otherwise.
    int getBufferFromServer();
    // Sends `tx` to its hosts in turn until one answers or the attempts
    // run out. 0 or -1.
    int sendTransactionToConfigServer(QvConfigOutboundTx& tx);

    int prepareShmBuffers(int code);
    int prepareRawConfigBuffers();
    int copyToSharedSegment(const std::vector<ConfigSourceFile>& stats, QvShmConfig& segment);
    // Replaces the key line of the master file at `path` (the first
    // "QuivrConfigShmKey" up to its newline) by "QuivrConfigShmKey = <key>"
    // at the end. The file is replaced whole (a new file, synced, renamed
    // over it, mode and owner kept), never truncated in place. A missing
    // file is made (mode 0644); one that cannot be read whole (any failure
    // but "does not exist", not a regular file) is left as it is. 0, or -1
    // with the failure logged.
    static int saveShmKey(int key, const string& path);
    // The registry's machines before publishing: under MachineSync, every
    // machine's change bits of QV_VarMachineLevel, QV_VarAlias and
    // QV_VarNQSDirectory are cleared; the process's own machine
    // (NetProcess::localMachine) gets those three and QV_VarScheddRunning
    // and QV_VarStartdRunning set. 0.
    int localChangeBits();

    // A key from the installation's key path name and `seed`.
    key_t generateShmKey(int seed);
    // What the installation's segments must name.
    QvShmInstallation installation() const;
    // The configuration read by the last run, null before one.
    const Configuration* configuration() const { return config.get(); }

    // The configuration's buffers; this object owns every block in it.
    SimpleVector<datum> datum_list;
    // The configuration's global strings (buffers 6 and 7 of the raw copy).
    ConfigStringContainer* globalExpandableConfigStrings;
    ConfigStringContainer* globalNonExpandableConfigStrings;

private:
    void readSource();
    void openPool(int minimum, int maximum);
    std::unique_ptr<Configuration> readFilesAsCaller(string& errors);
    void freeBuffers();
    void askServedStamp(const string& host, uid_t daemon_uid);

    InstallationEnvironment env;
    std::unique_ptr<MasterConfigData> master;
    std::unique_ptr<Configuration> config;
    int options = 0;  // OPT_REGISTER: a database host registers itself
    // With OPT_REGISTER, the configuration host that answered: the
    // segment records it for the deregistration.
    string marked_host;
    // The database stamp of the configuration a configuration host served,
    // as that host answered ConfigStatsCmd; empty path: none known.
    ConfigSourceFile served_stamp;
    int update_option = -1;
    bool ipc_allowed = true;
    bool pool_failed = false;
    uid_t file_reader_uid = (uid_t)-1;
    RawSink raw_sink = nullptr;
    void* raw_context = nullptr;
};

// The machine name an installation's segments carry: QuivrHostName of the
// master file, else the system's host name.
string installationMachineName(const MasterConfigData& master);

#endif
