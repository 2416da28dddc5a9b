/*
 * Runs the daemon's life from start-up to exit: config builds the platform and the datagram queue,
 * and init_params turns the settings into a timer interval. From then on the keyboard timer drives
 * the work, and update_startd is the way a report gets into the queue. The platform, the queue and
 * the timer are shared state, so the destructor takes them down in a fixed order, timer first.
 * Signals either reread the settings or leave through signalExit.
 */
#include "Kbdd.h"

#include <limits.h>
#include <signal.h>

#include "KbddLinux.h"
#include "XEventCommand.h"
#include "fwork/DaemonNames.h"
#include "fwork/MachineDgramQueue.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

Kbdd* Kbdd::theKbdd = nullptr;

namespace {
// The largest period in seconds whose milliseconds fit the timer's int.
const int MAX_POLLING_FREQUENCY = INT_MAX / 1000;
}  // namespace

Kbdd::Kbdd(int daemon_flag) : QvNetProcess(daemon_flag) { theKbdd = this; }

Kbdd::~Kbdd() {
    // The poll uses the platform and the queue: it ends before they go.
    keyboard_timer.update_interval(0);
    keyboard_timer.wait_till_inactive();
    // The queue is reference counted, so the daemon releases its reference instead of deleting it.
    if (startd_unix_dgram_queue != nullptr) {
        startd_unix_dgram_queue->rel_ref(__PRETTY_FUNCTION__);
        startd_unix_dgram_queue = nullptr;
    }
    if (platform != nullptr) {
        platform->closeDisplay();
        delete platform;
        platform = nullptr;
    }
    // A Kbdd constructed later has already put itself here, and its pointer must survive this
    // one's end.
    if (theKbdd == this) theKbdd = nullptr;
}

int Kbdd::initialize(int argc, char** argv) { return QvNetProcess::initialize(argc, argv); }

const char* Kbdd::myName() { return kbddName; }
const char* Kbdd::myDCEName() { return kbddName_DCE; }

void Kbdd::init_platform() {
    // The base destructor does not close the display, so closeDisplay has to come before the
    // delete.
    if (platform != nullptr) {
        platform->closeDisplay();
        delete platform;
    }
    platform = allocKbddLinux();
}

void Kbdd::config() {
    // Must precede init_params, which skips the platform's settings while the pointer is null.
    init_platform();
    init_params();
    string path = commDirectory();
    path += "/";
    path += StartdUnixDgramFileName;
    startd_unix_dgram_queue = new MachineDgramQueue(path.c_str());
    startd_unix_dgram_queue->initQueue();
    dprintfx(D_ALWAYS, "**************************************************\n");
    dprintfx(D_ALWAYS, "***          QUIVR_KBDD STARTING UP          ***\n");
    dprintfx(D_ALWAYS, "**************************************************\n");
    dprintfx(D_ALWAYS, "\n");
}

void Kbdd::init_params() {
    QvNetProcess::init_params();
    if (platform != nullptr) platform->init_x_kbdd();
    init_wakeup_timers();
}

int Kbdd::pollingFrequencySetting() { return configuredInt("POLLING_FREQUENCY", 0); }

// Zero takes the default silently, while a negative or too large value is logged and replaced: -3
// gives 5 seconds, 3000000 gives 2147483.
void Kbdd::init_wakeup_timers() {
    int seconds = pollingFrequencySetting();
    if (seconds == 0) {
        seconds = DEFAULT_POLLING_FREQUENCY;
    } else if (seconds < 0) {
        dprintfx(D_ALWAYS, "POLLING_FREQUENCY %d is below 1 second: the default, %d, is used.\n", seconds,
                 (int)DEFAULT_POLLING_FREQUENCY);
        seconds = DEFAULT_POLLING_FREQUENCY;
    } else if (seconds > MAX_POLLING_FREQUENCY) {
        dprintfx(D_ALWAYS, "POLLING_FREQUENCY %d is more seconds than the timer can count: %d is used.\n",
                 seconds, MAX_POLLING_FREQUENCY);
        seconds = MAX_POLLING_FREQUENCY;
    }
    ConfigPollingFreq = seconds;
    // Cannot overflow after the cap: 2147483 * 1000 = 2147483000, just under INT_MAX.
    PollingFrequency = seconds * 1000;
    dprintfx(D_ALWAYS, "Set %s to %d\n", "POLLING_FREQENCY", seconds);
    keyboard_timer.update_interval(PollingFrequency);
}

void Kbdd::update_startd() {
    // The timer is armed in config before the queue exists, so an early report is dropped here.
    if (startd_unix_dgram_queue == nullptr) return;
    startd_unix_dgram_queue->enQueue(new XEventCommand(), NetProcess::localMachine());
}

void Kbdd::set_sigs() {
    registerSignal(SIGINT);
    registerSignal(SIGHUP);
    registerSignal(SIGTERM);
    registerSignal(SIGQUIT);
    // By default, SIGPIPE would end the process.
    Thread::ignore_signal(SIGPIPE);
}

void Kbdd::handleSighup() {
    dprintfx(D_ALWAYS, "SIGHUP received: rereading config files.\n");
    reconfig();
}

void Kbdd::signalExit(const char* line) {
    dprintfx(D_ALWAYS, "%s", line);
    exit(0);
}

void Kbdd::handleSigterm() { signalExit("Received SIGTERM. Exiting Keybdd.\n"); }
void Kbdd::handleSigquit() { signalExit("Received SIGQUIT. Exiting Keybdd.\n"); }
void Kbdd::handleSigint() { signalExit("Received SIGINT. Exiting Keybdd.\n"); }
