/*
 * Carries out one job per process: publishing the configuration to shared memory, copying it raw
 * to standard output, showing stanzas, passing on an update keyword, or removing the segments. The
 * arguments become config_flags, disp_stanza_type and update_option in initialize(); config() then
 * makes the builder, which the jobs use unchecked, so it must come before run(). run() picks the
 * job from those fields and returns the exit status. Failures arrive as thrown QvError pointers,
 * which the job that catches them explains, deletes and turns into 1 or 8.
 */
#include "Configurator.h"

#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "config/ConfigStringContainer.h"
#include "config/QvCfgMachine.h"
#include "config/QvConfigToShm.h"
#include "fwork/FileDesc.h"
#include "fwork/Machine.h"
#include "fwork/NetProcess.h"
#include "fwork/QvStream.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"
#include "util/Printer.h"
#include "util/PrinterToStderr.h"
#include "util/QvError.h"
#include "util/TextFunctions.h"

Configurator* Configurator::theConfigurator = nullptr;

namespace {

const DebugFlags D_USAGE = (DebugFlags)3;

struct StanzaWord {
    const char* word;
    int type;
};
// The words -D accepts, matched without regard to case: "-D Class" selects 2. An unlisted word
// leaves disp_stanza_type unchanged.
const StanzaWord stanza_words[] = {
    {"class", 2}, {"user", 9}, {"group", 5}, {"mach_group", 176}, {"cluster", 3},
};

}  // namespace

Configurator::Configurator(bool privileged)
    : QvSingleNetProcess(2), disp_stanza_type(QV_PUBLISH_TYPE), privileged(privileged) {
    theConfigurator = this;
}

Configurator::~Configurator() {
    // Releases the reference config() took; builder is still null when the run ended in
    // initialize().
    if (builder) builder->rel_ref(__PRETTY_FUNCTION__);
    // The streams were built on the descriptors, so they go first. All four are null unless -r was
    // given.
    delete input_stream;
    delete output_stream;
    delete input;
    delete output;
    // Another object constructed since may have taken the pointer over, and its entry must stay.
    if (theConfigurator == this) theConfigurator = nullptr;
}

// Returns 0 to go on, or 1 when the run ends here with early_exit as its status.
int Configurator::initialize(int argc, char** argv) {
    program_path = argc > 0 && argv[0] ? argv[0] : "Quivr_configurator";
    int slash = program_path.rfind('/');
    program_base = slash < 0 ? program_path : program_path.substr(slash + 1);
    set_dprintf_command(myName());

    // Silences getopt's own messages, since usage() reports instead; resetting optind makes the
    // scan start at the first argument.
    opterr = 0;
    optind = 1;
    int c;
    while ((c = getopt(argc, argv, "crdpsvu:D:")) != -1) {
        switch (c) {
        case 'c': config_flags |= FLAG_CHECK; break;
        case 'r': config_flags |= FLAG_RAW; break;
        case 'd': config_flags |= FLAG_DELETE; break;
        case 's': config_flags |= FLAG_REGISTER; break;
        case 'p': config_flags |= FLAG_FORCE; break;
        // Order matters: "-r -u stop" leaves 32, while "-u stop -r" leaves 34. Another keyword
        // than these three leaves update_option as it was, -1 at the start.
        case 'u':
            // Drops every bit given before it.
            config_flags = FLAG_UPDATE;
            if (strcmpx(optarg, "reconfig") == 0)
                update_option = 3;
            else if (strcmpx(optarg, "stop") == 0)
                update_option = 1;
            else if (strcmpx(optarg, "recycle") == 0)
                update_option = 2;
            break;
        case 'D':
            for (const StanzaWord& w : stanza_words)
                if (strcasecmp(optarg, w.word) == 0) disp_stanza_type = w.type;
            break;
        case 'v':
            fprintf(stdout, "%-16s %s  %s  %s  %s  %d\n", program_base.c_str(), "0.1.0", "quiverstack",
                    __DATE__, "linux", 230);
            fflush(stdout);
            early_exit = 0;
            return 1;
        default:
            // A missing argument to -u or -D gets the usage text alone; an unknown option has the
            // whole command line echoed first.
            if (!(c == '?' && (optopt == 'u' || optopt == 'D'))) {
                string line;
                for (int i = 0; i < argc; i++) {
                    line += argv[i];
                    line += " ";
                }
                dprintfx(D_USAGE, "%s\n", line.c_str());
            }
            usage();
            early_exit = 2;
            return 1;
        }
    }
    return 0;
}

void Configurator::usage() {
    dprintfx(D_USAGE, "Usage: %s [-v] [-c] [-r] [-p] [-s] [-u <keyword>]\n", program_base.c_str());
    dprintfx(D_USAGE, "This binary should only ever be invoked from a Quiverstack process. \n");
}

void Configurator::config() {
    // Every machine made while the configuration is read is a QvCfgMachine.
    Machine::install(&QvCfgMachine::allocateQvCfgMachine);
    ConfigStringContainer::install();
    builder = new QvConfigToShm(InstallationEnvironment());
    builder->get_ref(__PRETTY_FUNCTION__);
    Printer::setDefPrinter(new QvPrinter(new PrinterToStderr(" Quivr_configurator "), D_ALWAYS));
    if (config_flags & FLAG_RAW) initStdIO();
    // Loads the master file only if the builder does not hold it yet. It can still be null
    // afterwards, hence the second test.
    if (builder->masterData() == nullptr) builder->masterConfig();
    // The machine whose change bits the publication prepares.
    if (builder->masterData() != nullptr && NetProcess::localMachine() == nullptr)
        NetProcess::setLocalMachine(
            Machine::get_machine(installationMachineName(*builder->masterData()).c_str()));
}

// With SIGPIPE ignored, a parent that closes its end of the pipe causes a failed write, which
// sendRawConfigBuffs can report, instead of killing the process.
void Configurator::set_sigs() { Thread::ignore_signal(SIGPIPE); }

void Configurator::initStdIO() {
    input = new FileDesc(0);
    input_stream = new QvStream(input, XDR_DECODE);
    output = new FileDesc(1);
    output_stream = new QvStream(output, XDR_ENCODE);
    input_stream->peerVersion(230);
    output_stream->peerVersion(230);
}

// `self` must be the Configurator that refreshShm() registered along with this function. For three
// buffers the first record holds the number 3 and the second all three; with none, a count of 0 is
// still followed by a second, empty record.
int Configurator::sendRawConfigBuffs(SimpleVector<datum>& buffers, void* self) {
    Configurator* me = static_cast<Configurator*>(self);
    QvStream* out = me->output_stream;
    dprintfx(D_CONFIGURATOR, "Writing count of raw buffers to parent.\n");
    int count = buffers.size();
    if (out == nullptr || !out->route(count) || !out->endofrecord(TRUE))
        throw new QvError("%s: Unable to send count of raw buffers to parent.\n", dprintf_command());
    for (int i = 0; i < buffers.size(); i++)
        if (!out->route(buffers[i]))
            throw new QvError("%s: Error occurred during transmission of raw config buffer to the parent "
                              "process.\n",
                              dprintf_command());
    if (!out->endofrecord(TRUE))
        throw new QvError("%s: Error occurred during transmission of raw config buffer to the parent "
                          "process.\n",
                          dprintf_command());
    return 0;
}

// The options, IPC permission, reading user and raw sink are all set before read(), which does the
// work under them.
int Configurator::refreshShm() {
    builder->setOptions(config_flags);
    builder->allowIpc(privileged);
    // The administrator keeps root for the segment, but reads only what
    // the administrator may read.
    if (getuid() != 0) builder->readFilesAs(getuid());
    builder->setRawSink(&Configurator::sendRawConfigBuffs, this);
    try {
        builder->read(disp_stanza_type);
    } catch (QvError* error) {
        error->explain(D_ALWAYS);
        delete error;
        // An ordinary caller's run fails on the location file it may not
        // read, as any other failure of its job.
        return builder->poolFailed() && privileged ? 1 : 8;
    }
    return 0;
}

// Any failure gives 8 here; a failed pool is not told apart.
int Configurator::updateShm() {
    try {
        builder->setUpdateOption(update_option);
        builder->updateShm();
    } catch (QvError* error) {
        error->explain(D_ALWAYS);
        delete error;
        return 8;
    }
    return 0;
}

// Deregisters the host before removing anything. If that throws, the removal is skipped: a failed
// pool returns 1 at once, any other error still prints the counts and returns 8.
int Configurator::deleteShm() {
    int semaphores = 0, segments = 0;
    int rc = 0;
    try {
        builder->deregisterLocalHost();
        builder->deleteShm(0, &semaphores, &segments);
    } catch (QvError* error) {
        error->explain(D_ALWAYS);
        delete error;
        if (builder->poolFailed()) return 1;
        rc = 8;
    }
    char host[257];
    // gethostname may leave a truncated name unterminated, so the extra 257th byte is set to zero.
    // If the call fails the name is printed empty.
    if (gethostname(host, 256) != 0) host[0] = '\0';
    host[256] = '\0';
    dprintfx(D_ALWAYS | D_CATALOG, 8, 37,
             "%1$s: %2$d Quiverstack configuration semaphores and %3$d Quiverstack shared memory segments "
             "have been removed from %4$s.\n",
             "qvctl", semaphores, segments, host);
    return rc;
}

// Without privilege only -r and a recognised -D get through: the default flag word 1 with
// QV_PUBLISH_TYPE is refused with 1, while -r makes it 3 and passes. Adding -d or -u is refused in
// either case.
int Configurator::run() {
    if (!privileged && (config_flags & (FLAG_DELETE | FLAG_UPDATE) ||
                        (disp_stanza_type == QV_PUBLISH_TYPE && !(config_flags & FLAG_RAW)))) {
        dprintfx(D_ALWAYS,
                 "%s: Only root or the Quiverstack administrator may publish or remove the configuration.\n",
                 program_base.c_str());
        return 1;
    }
    // Deletion is tested first, so "-u stop -d", flag word 36, removes the segments and signals
    // nothing.
    if (config_flags & FLAG_DELETE) return deleteShm();
    if (config_flags & FLAG_UPDATE) return updateShm();
    return refreshShm();
}
