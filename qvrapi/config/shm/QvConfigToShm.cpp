// The configurator's run: key, attach, source, buffers, publication.
#include "config/QvConfigToShm.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/ConfigShmBuffers.h"
#include "config/ConfigShmRemoval.h"
#include "config/ConfigStringContainer.h"
#include "config/ConfigurationReader.h"
#include "config/MasterProcess.h"
#include "config/QvMachine.h"
#include "config/DeregisterHostTx.h"
#include "config/RawConfigOutboundConfiguratorTx.h"
#include "config/ConfigStatsOutboundConfiguratorTx.h"
#include "fwork/DaemonNames.h"
#include "fwork/Machine.h"
#include "config/QvStanza.h"
#include "config/ShmConfigurationReader.h"
#include "fwork/NetProcess.h"
#include "thread/Env.h"
#include "thread/LockTrace.h"
#include "util/Dprintf.h"
#include "util/Printer.h"
#include "util/PrinterToStdout.h"
#include "util/QvError.h"

namespace {

const char* const READ_OPERATION = "int QvConfigToShm::read(QV_Type)";

// The seeds tried after the first key. Anyone who can read the master file
// can compute their keys and take them first with objects of their own.
const int LAST_SEED = 254;
// Keys drawn at random once the seeds are spent: no one can take them
// ahead, and the one used is recorded in the master file's key line.
const int RANDOM_KEY_TRIES = 32;
// Attempts over the configuration hosts of a run with -s.
const int REGISTER_RETRY_MAX = 5;

// A key no one can foresee. Positive, since the key line is read as a
// signed number and 0 there means "no key of its own". False when the
// system gives no random bytes.
bool randomKey(key_t& key) {
    uint32_t value = 0;
    ssize_t n;
    do {
        n = getrandom(&value, sizeof(value), 0);
    } while (n < 0 && errno == EINTR);
    if (n != (ssize_t)sizeof(value)) return false;
    value &= 0x7fffffffu;
    key = (key_t)(value == 0 ? 1 : value);
    return true;
}

// Makes a printer on standard output the default for the life of the
// object, so that the lines of -u and -D reach the caller's output.
class StdoutPrinterScope {
public:
    StdoutPrinterScope() : previous(Printer::getDefPrinter()) {
        Printer::setDefPrinter(new QvPrinter(new PrinterToStdout("stdout"), D_ALWAYS | D_CONFIGURATOR));
    }
    ~StdoutPrinterScope() {
        fflush(stdout);
        Printer::setDefPrinter(previous);
        if (previous) previous->rel_ref();
    }
    StdoutPrinterScope(const StdoutPrinterScope&) = delete;
    StdoutPrinterScope& operator=(const StdoutPrinterScope&) = delete;

private:
    Printer* previous;
};

int kindOfType(int type) {
    switch (type) {
    case 2: return StanzaClass;
    case 9: return StanzaUser;
    case 5: return StanzaGroup;
    case 3: return StanzaCluster;
    case 176: return StanzaMachineGroup;
    default: return -1;
    }
}

// The stanza's text form, as its class writes it.
void appendStanzaText(string& out, const Stanza& stanza) {
    QvStanza* object = stanzaObject(stanza);
    object->get_ref(nullptr);
    string text;
    out += object->to_string(text);
    object->rel_ref(nullptr);
}

// Going on under the caller's identity would make segments that no reader
// takes for the system's: the run stops instead.
void takeBackIdentity(bool switched, uid_t saved) {
    if (switched && seteuid(saved) != 0)
        throw new QvError("%s: Cannot take back user %u after reading the configuration: %s\n",
                          dprintf_command(), (unsigned)saved, strerror(errno));
}

int writeAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        bytes += n;
        length -= (size_t)n;
    }
    return 0;
}

// The configuration hosts in order, the one `sources` records as marked
// moved to the front.
std::vector<string> markedHostFirst(const std::vector<string>& hosts, const std::vector<ConfigSourceFile>& sources) {
    string marked;
    for (const ConfigSourceFile& source : sources)
        if (source.isConfigHost()) marked = source.configHostName();
    std::vector<string> ordered;
    for (const string& host : hosts)
        if (host == marked) ordered.push_back(host);
    for (const string& host : hosts)
        if (host != marked) ordered.push_back(host);
    return ordered;
}

}  // namespace

string installationMachineName(const MasterConfigData& master) {
    if (!master.host_name.empty()) return master.host_name;
    char name[256];
    if (gethostname(name, sizeof(name)) != 0) return string();
    name[sizeof(name) - 1] = '\0';
    return string(name);
}

QvConfigToShm::QvConfigToShm(const InstallationEnvironment& env)
    : datum_list(10, 5),
      globalExpandableConfigStrings(new ConfigStringContainer()),
      globalNonExpandableConfigStrings(new ConfigStringContainer()),
      env(env) {
    datum_list.resize(9);
    globalExpandableConfigStrings->get_ref(nullptr);
    globalNonExpandableConfigStrings->get_ref(nullptr);
}

QvConfigToShm::~QvConfigToShm() {
    if (master && master->sourceFlag() == MasterConfigData::SOURCE_IS_DB) terminateDBConnectionPool();
    freeBuffers();
    globalExpandableConfigStrings->rel_ref(nullptr);
    globalNonExpandableConfigStrings->rel_ref(nullptr);
}

void QvConfigToShm::freeBuffers() {
    for (int i = 0; i < datum_list.size(); i++) {
        free(datum_list[i].dptr);
        datum_list[i].dptr = nullptr;
        datum_list[i].dsize = 0;
    }
}

int QvConfigToShm::masterConfig() {
    string path = env.masterConfigPath();
    std::unique_ptr<MasterConfigData> data(new MasterConfigData());
    string errors;
    if (data->read(path.c_str(), errors) != 0) {
        dprintfx(D_ALWAYS, "%s", errors.c_str());
        return -1;
    }
    master = std::move(data);
    return 0;
}

QvShmInstallation QvConfigToShm::installation() const {
    QvShmInstallation inst;
    if (!master) return inst;
    char resolved[PATH_MAX];
    const char* file = master->master_config_file.c_str();
    inst.master_file = realpath(file, resolved) ? resolved : file;
    inst.machine_name = installationMachineName(*master);
    return inst;
}

key_t QvConfigToShm::generateShmKey(int seed) {
    return ::generateShmKey(master ? master->shmkey_pathname.c_str() : "", seed);
}

std::unique_ptr<Configuration> QvConfigToShm::readFilesAsCaller(string& errors) {
    uid_t saved = geteuid();
    bool switched = file_reader_uid != (uid_t)-1 && file_reader_uid != saved;
    if (switched && seteuid(file_reader_uid) != 0)
        throw new QvError("%s: Cannot take the identity of user %u to read the configuration: %s\n",
                          dprintf_command(), (unsigned)file_reader_uid, strerror(errno));
    std::unique_ptr<Configuration> read;
    try {
        read = ConfigurationReader::readFiles(*master, errors);
    } catch (...) {
        takeBackIdentity(switched, saved);
        throw;
    }
    takeBackIdentity(switched, saved);
    return read;
}

// The pool of a database source: a run without it cannot go on.
void QvConfigToShm::openPool(int minimum, int maximum) {
    if (initDBConnectionPool(master->odbc_stanza.c_str(), minimum, maximum)) return;
    pool_failed = true;
    throw new QvError("%s: Cannot open the database connection pool on data source %s.\n", dprintf_command(),
                      master->odbc_stanza.c_str());
}

void QvConfigToShm::deregisterLocalHost() {
    if (!master) return;
    int source = master->sourceFlag();
    if (source != MasterConfigData::SOURCE_IS_DB && source != MasterConfigData::SOURCE_IS_SERVER) return;
    // Only a host with a published configuration was registered.
    std::unique_ptr<Configuration> published;
    string why;
    if (ShmConfigurationReader::readKey(*master, ShmConfigurationReader::segmentKey(*master, env), published, why) ==
        -1)
        return;
    if (source == MasterConfigData::SOURCE_IS_SERVER) {
        // The host marked when the configuration was fetched is told, else
        // (or when it does not take the connection) the first that does.
        dprintfx(D_CONFIGURATOR, "Sending deregister transaction to config host\n");
        DeregisterHostTx* tx = new DeregisterHostTx(markedHostFirst(master->server_hosts, published->sources()));
        tx->get_ref(__PRETTY_FUNCTION__);
        int rc = sendTransactionToConfigServer(*tx) == 0 ? 1 : 0;
        tx->rel_ref(__PRETTY_FUNCTION__);
        dprintfx(D_CONFIGURATOR, "Deregister transaction rc=%d\n", rc);
        return;
    }
    openPool(1, 2);
    string host = installationMachineName(*master);
    dprintfx(D_CONFIGURATOR, "Deregistering host %s\n", host.c_str());
    deregisterHost(host.c_str());
}

void QvConfigToShm::readSource() {
    switch (master->sourceFlag()) {
    case MasterConfigData::SOURCE_IS_DB:
    case MasterConfigData::SOURCE_IS_FILES: {
        string errors;
        std::unique_ptr<Configuration> read;
        if (master->sourceFlag() == MasterConfigData::SOURCE_IS_FILES) {
            read = readFilesAsCaller(errors);
        } else {
            // As the files' checks, the rows' are the builder's.
            if (verifyDBVersion() < 0)
                throw new QvError(-1, D_ALWAYS, QvError::SEVERROR, nullptr, 60, 19,
                                  "%1$s: 2544-019 The Quiverstack database schema is not current. Run the "
                                  "qvdbupdate command to install the current schema.\n",
                                  dprintf_command());
            read = getRawConfigFromDB(*master, errors);
        }
        if (!read) throw new QvError("%s", errors.c_str());
        if (!read->warnings().empty())
            dprintfx(D_ALWAYS, "%s: Configuration warnings:\n%s", dprintf_command(),
                     read->warnings().c_str());
        config = std::move(read);
        return;
    }
    case MasterConfigData::SOURCE_IS_SERVER:
        getRawConfigFromServer();
        return;
    default:
        throw new QvError("%s: Wrong source type.\n", dprintf_command());
    }
}

int QvConfigToShm::read(int type) {
    if (!master) throw new QvError("%s: Unable to obtain master configuration data.\n", dprintf_command());

    std::unique_ptr<QvShmConfig> segment;
    key_t key = 0;
    bool key_changed = false;
    if (ipc_allowed) {
        int variable = 0;
        bool variable_set = env.shmKey(&variable);
        if (master->_flags & MasterConfigData::SHM_KEY_IS_CONFIGURED) {
            key = master->configured_shmkey;
            if (key == 0 && variable_set) key = variable;
        }
        if (key == 0) key = generateShmKey(1);

        // Seeds 2 to 254, then random keys, for keys whose segment cannot be
        // used or is not ours.
        int seed = 2;
        int drawn = 0;
        for (;;) {
            segment.reset(new QvShmConfig(key, SHM_WRITE, installation()));
            bool usable = false;
            try {
                segment->lock();
                segment->attachShm();
                usable = segment->verifyShm() != 0;
            } catch (QvError* error) {
                error->explain(D_ALWAYS);
                delete error;
            }
            if (usable) break;
            segment.reset();
            if (seed <= LAST_SEED) {
                key = generateShmKey(seed);
                seed++;
            } else if (drawn < RANDOM_KEY_TRIES && randomKey(key)) {
                drawn++;
            } else {
                fprintf(stderr, "Reach the max retry count of generate shm key!\n");
                throw new QvError("%s: Reach the max retry count of generate shm key!", READ_OPERATION);
            }
            key_changed = true;
        }

        // Starting on an unpublished segment: clear away the others.
        struct ipc_perm perm;
        if (segment->getShmPerm(perm) == 0 && (perm.mode & 0777) == QvShmConfig::MODE_UNPUBLISHED &&
            !env.configVariableSet()) {
            try {
                deleteShm(key, nullptr, nullptr);
            } catch (QvError* error) {
                delete error;
            }
        }

        if (master->sourceFlag() == MasterConfigData::SOURCE_IS_DB) openPool(5, 10);
        if (segment->isUpToDate(master->admin_user) && type == QV_PUBLISH_TYPE) {
            segment.reset();
            if (!(options & (OPT_RAW | OPT_FORCE))) return 0;
        }
    }

    // A run without IPC (an ordinary caller) reads the location file as
    // that caller: its refusal ends the run.
    if (!ipc_allowed && master->sourceFlag() == MasterConfigData::SOURCE_IS_DB) openPool(5, 10);

    // From here a failure releases the segment on its way out (unique_ptr).
    readSource();

    if (options & OPT_RAW) {
        datum_list.resize(QV_RAW_BUFFER_COUNT);
        prepareRawConfigBuffers();
        int rc = raw_sink ? raw_sink(datum_list, raw_context) : 0;
        freeBuffers();
        if (rc != 0) throw new QvError("%s: Unable to hand the raw buffers over.\n", dprintf_command());
    }
    if (!ipc_allowed) {
        if (type != QV_PUBLISH_TYPE) displayConfStanza((QV_Type)type);
        return 0;
    }
    if (!segment && !(options & OPT_FORCE)) return 0;
    if (master->sourceFlag() == MasterConfigData::SOURCE_IS_DB && (options & OPT_REGISTER)) {
        // The name the segment carries, so that the machines of a test
        // installation on one host register apart.
        string host = installationMachineName(*master);
        if (registerHost(host.c_str(), host.c_str()) != 0)
            dprintfx(D_ALWAYS, "%s: Host %s could not be registered in the configuration database.\n",
                     dprintf_command(), host.c_str());
    }
    if (!segment) return 0;

    std::vector<ConfigSourceFile> stats = config->sources();
    if (!marked_host.empty()) stats.push_back(ConfigSourceFile::configHost(marked_host));
    if (!served_stamp.path.empty()) stats.push_back(served_stamp);
    if (key_changed) {
        string file = stats.empty() ? master->master_config_file : stats[0].path;
        if (saveShmKey(key, file) != 0)
            throw new QvError("%s: Cannot record the segment key in %s.\n", dprintf_command(), file.c_str());
        // The segment describes the master file with its new key line, or
        // it would never be current.
        struct stat now;
        if (!stats.empty() && stat(file.c_str(), &now) == 0) {
            stats[0].device = now.st_dev;
            stats[0].inode = now.st_ino;
            stats[0].size = now.st_size;
            stats[0].modified = now.st_mtim;
        }
    }
    datum_list.resize(QV_SHM_BUFFER_COUNT);
    localChangeBits();
    if (type == QV_PUBLISH_TYPE) {
        prepareShmBuffers(QV_SHM_CMD);
        copyToSharedSegment(stats, *segment);
    } else {
        displayConfStanza((QV_Type)type);
    }
    segment.reset();
    return 0;
}

int QvConfigToShm::getRawConfigFromServer() {
    datum_list.resize(QV_RAW_BUFFER_COUNT);
    if (getBufferFromServer() != 0) {
        freeBuffers();
        throw new QvError("%1$s: No Quiverstack daemon is available on the configuration hosts to provide "
                          "configuration data for this node.\n",
                          dprintf_command());
    }
    string errors;
    std::unique_ptr<Configuration> read = ConfigurationReader::fromRawBuffers(*master, datum_list, errors);
    freeBuffers();
    if (!read)
        throw new QvError("%1$s: Failed to read configuration data from raw configuration buffers.\n",
                          dprintf_command());
    config = std::move(read);
    return 0;
}

int QvConfigToShm::getBufferFromServer() {
    RawConfigOutboundConfiguratorTx* tx = new RawConfigOutboundConfiguratorTx(datum_list, master->server_hosts);
    tx->get_ref(__PRETTY_FUNCTION__);
    dprintfx(D_CONFIGURATOR, "There are %d machine(s).\n", (int)master->server_hosts.size());
    if (options & OPT_REGISTER) tx->setRetryMax(REGISTER_RETRY_MAX);
    struct passwd entry;
    struct passwd* found = nullptr;
    char text[4096];
    uid_t daemon_uid = (uid_t)-1;
    if (getpwnam_r(master->admin_user.c_str(), &entry, text, sizeof(text), &found) == 0 && found)
        daemon_uid = found->pw_uid;
    tx->setDaemonUid(daemon_uid);
    int rc = sendTransactionToConfigServer(*tx);
    if (rc == 0 && (options & OPT_REGISTER)) marked_host = tx->currentServer();
    if (rc == 0) askServedStamp(tx->currentServer(), daemon_uid);
    tx->rel_ref(__PRETTY_FUNCTION__);
    return rc;
}

// Asked after the buffers came, the stamp may be newer than what they hold
// only when the database changed in between; the daemons' next reread then
// keeps the older configuration until the next change.
void QvConfigToShm::askServedStamp(const string& host, uid_t daemon_uid) {
    served_stamp = ConfigSourceFile();
    ConfigStatsOutboundConfiguratorTx* tx = new ConfigStatsOutboundConfiguratorTx({host});
    tx->get_ref(__PRETTY_FUNCTION__);
    tx->setDaemonUid(daemon_uid);
    if (sendTransactionToConfigServer(*tx) == 0 && tx->answer() == ConfigStatsOutboundConfiguratorTx::STATISTICS)
        served_stamp = ConfigSourceFile::configStamp(host, tx->stamp(), tx->changeTime());
    tx->rel_ref(__PRETTY_FUNCTION__);
}

int QvConfigToShm::sendTransactionToConfigServer(QvConfigOutboundTx& tx) {
    const char* label = "int QvConfigToShm::sendTransactionToConfigServer(QvConfigOutboundTx*)";
    Machine* host = tx.getFirstServer();
    if (host == nullptr) {
        dprintfx(D_ALWAYS, "%s: No server could be used to retrieve configuration data.\n", label);
        return -1;
    }
    int port = QvConfigOutboundTx::servicePort();
    // Each queueing is one attempt: a failed one counts and drops the
    // transaction from that host's queue (this reference keeps it).
    for (; host != nullptr; host = tx.getNextServer()) {
        int failed_before = tx.retryCount();
        tx.get_ref(label);
        Machine::queueTransaction(host, MasterConfigService, port, &tx, SockStream, 0);
        tx.rel_ref(label);
        if (tx.retryCount() == failed_before) return 0;
    }
    dprintfx(D_ALWAYS, "%s: No server could be used to retrieve configuration data.\n", label);
    return -1;
}

int QvConfigToShm::prepareShmBuffers(int code) {
    if (!config || datum_list.size() < QV_SHM_BUFFER_COUNT)
        throw new QvError("%s: No configuration to write into buffers.\n", dprintf_command());
    // All six are built before any is stored, so a failure leaves the
    // segment as it was.
    for (int i = 0; i < QV_SHM_BUFFER_COUNT; i++) buildStanzaBuffer(*config, i, code, datum_list[i]);
    return 0;
}

int QvConfigToShm::prepareRawConfigBuffers() {
    if (!config) throw new QvError("%s: No configuration to write into buffers.\n", dprintf_command());
    return rawConfigBuffers(*config, datum_list, *globalExpandableConfigStrings, *globalNonExpandableConfigStrings);
}

int QvConfigToShm::copyToSharedSegment(const std::vector<ConfigSourceFile>& stats, QvShmConfig& segment) {
    std::vector<const datum*> buffers;
    for (int i = 0; i < QV_SHM_BUFFER_COUNT; i++) buffers.push_back(&datum_list[i]);
    segment.updateConfigSourceData(stats, buffers);
    for (int i = 0; i < QV_SHM_BUFFER_COUNT; i++) segment.writeBuffer(datum_list[i], shmBufferType(i));
    if (segment.setShmMode(QvShmConfig::MODE_PUBLISHED) != 0)
        throw new QvError("%s: Cannot publish the configuration segment of key 0x%08x: %s\n",
                          dprintf_command(), (unsigned)segment.key(), strerror(errno));
    return 0;
}

int QvConfigToShm::saveShmKey(int key, const string& path) {
    // Only a file that is not there starts empty: any other failure to read
    // it whole would replace it by a part of it.
    string text;
    struct stat st;
    bool existed = false;
    int in = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in < 0 && errno != ENOENT) {
        dprintfx(D_ALWAYS, "%s: Cannot read %s to record the segment key: %s\n", dprintf_command(),
                 path.c_str(), strerror(errno));
        return -1;
    }
    if (in >= 0) {
        existed = true;
        const char* failed = nullptr;
        int err = 0;
        if (fstat(in, &st) != 0) {
            failed = "cannot be examined";
            err = errno;
        } else if (!S_ISREG(st.st_mode)) {
            failed = "is not a regular file";
        }
        char chunk[4096];
        while (failed == nullptr) {
            ssize_t n = ::read(in, chunk, sizeof(chunk));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failed = "cannot be read";
                err = errno;
            }
            if (n <= 0) break;
            text += string(chunk, (int)n);
        }
        close(in);
        if (failed != nullptr) {
            dprintfx(D_ALWAYS, "%s: %s %s, so the segment key is not recorded in it%s%s\n", dprintf_command(),
                     path.c_str(), failed, err ? ": " : "", err ? strerror(err) : "");
            return -1;
        }
    }
    int at = text.find("QuivrConfigShmKey");
    if (at >= 0) {
        int newline = text.find('\n', at);
        text = text.substr(0, at) + (newline < 0 ? string() : text.substr(newline + 1));
    }
    // A last line without its newline would otherwise run into the key line.
    if (!text.empty() && text[text.length() - 1] != '\n') text += "\n";
    string line;
    line.sprintf("QuivrConfigShmKey = %d\n", key);
    text += line;

    // Replaced whole: a crash leaves the old file or the new one, never an
    // empty one.
    string temp = path + ".XXXXXX";
    std::vector<char> name(temp.c_str(), temp.c_str() + temp.length() + 1);
    int out = mkstemp(name.data());
    if (out < 0) {
        dprintfx(D_ALWAYS, "%s: Cannot make a new %s to record the segment key: %s\n", dprintf_command(),
                 path.c_str(), strerror(errno));
        return -1;
    }
    // The owner first: a change of owner may clear mode bits.
    bool ok = writeAll(out, text.c_str(), (size_t)text.length()) == 0;
    if (ok && existed) ok = fchown(out, st.st_uid, st.st_gid) == 0 && fchmod(out, st.st_mode & 07777) == 0;
    if (ok && !existed) ok = fchmod(out, 0644) == 0;
    if (ok) ok = fsync(out) == 0;
    if (close(out) != 0) ok = false;
    if (ok) ok = rename(name.data(), path.c_str()) == 0;
    if (!ok) {
        int err = errno;
        unlink(name.data());
        dprintfx(D_ALWAYS, "%s: Cannot replace %s to record the segment key: %s\n", dprintf_command(),
                 path.c_str(), strerror(err));
        return -1;
    }
    int slash = path.rfind('/');
    string dir = slash < 0 ? string(".") : (slash == 0 ? string("/") : path.substr(0, slash));
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

int QvConfigToShm::deleteShm(key_t keep, int* semaphores, int* segments) {
    return removeConfigShm(installation(), keep, semaphores, segments);
}

void QvConfigToShm::displayConfStanza(QV_Type type) {
    int kind = kindOfType(type);
    if (kind < 0 || !config) return;
    StdoutPrinterScope printer;
    string text;
    const StanzaTree& tree = config->stanzas();
    // Every stanza in name order. The default machine group also leads; its
    // tree holds it too, so it is shown again in its place.
    if (kind == StanzaMachineGroup && tree.defaultStanza(StanzaMachineGroup))
        appendStanzaText(text, *tree.defaultStanza(StanzaMachineGroup));
    for (const string& name : tree.treeOrder((StanzaKind)kind))
        appendStanzaText(text, *tree.find((StanzaKind)kind, name.c_str()));
    dprintfx((DebugFlags)3, "%s", text.c_str());
}

int QvConfigToShm::localChangeBits() {
    static const QV_Specification cleared[] = {QV_VarMachineLevel, QV_VarAlias, QV_VarNQSDirectory};
    static const QV_Specification own_bits[] = {QV_VarMachineLevel, QV_VarAlias, QV_VarNQSDirectory,
                                                QV_VarScheddRunning, QV_VarStartdRunning};
    SEM_READ_LOCK(Machine::MachineSync, "MachineSync");
    MachineNamePath::Cursor cursor;
    for (Machine* each = Machine::machineNamePath.first(cursor); each != nullptr;
         each = Machine::machineNamePath.next(cursor)) {
        QvMachine* machine = dynamic_cast<QvMachine*>(each);
        if (machine == nullptr) continue;
        for (QV_Specification id : cleared) machine->changeBits().reset(id);
    }
    SEM_UNLOCK(Machine::MachineSync, "MachineSync");
    QvMachine* own = dynamic_cast<QvMachine*>(NetProcess::localMachine());
    if (own != nullptr)
        for (QV_Specification id : own_bits) own->changeBits().set(id);
    return 0;
}

string QvConfigToShm::masterProgram() const {
    if (!master || master->master_program.empty()) return string();
    // Only root may have chosen it: the file read must still be there,
    // root's, and writable by no one else.
    struct stat st;
    if (stat(master->master_config_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_dev != master->source.device ||
        st.st_ino != master->source.inode)
        return string();
    return master->master_program;
}

int QvConfigToShm::updateShm(int update_option) {
    // Never MASTER of the configuration file, which the administrator may
    // edit: the configurator signals as root.
    string program = masterProgram();
    pid_t pid = findMasterProcess(program.c_str());
    StdoutPrinterScope printer;
    if (pid < 1) {
        dprintfx(D_CONFIGURATOR, "Deleting shared memory\n");
        deleteShm(0, nullptr, nullptr);
        return 0;
    }
    struct Signal {
        int option;
        const char* before;
        int sig;
        const char* failed;
    };
    static const Signal signals[] = {
        {2, "Sending SIGINT(recycle) to Quivr_master(%d) and other daemons\n", SIGINT,
         "SIGINT to Quivr_master pid %d failed. errno=%d\n"},
        {3, "Sending SIGHUP(reconfig) to Quivr_master(%d)\n", SIGHUP, "SIGHUP to Quivr_master pid %d failed. errno=%d\n"},
        {1, "Sending SIGTERM(shutdown) to Quivr_master(%d)\n", SIGTERM,
         "SIGTERM to Quivr_master pid %d failed. errno=%d\n"},
    };
    for (const Signal& s : signals) {
        if (s.option != update_option) continue;
        dprintfx(D_CONFIGURATOR, s.before, (int)pid);
        if (Env::current().signal(pid, s.sig) != 0) dprintfx(D_CONFIGURATOR, s.failed, (int)pid, errno);
    }
    return 0;
}
