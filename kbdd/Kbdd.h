// The keyboard idle daemon's one process object (theKbdd). Once per
// polling period its keyboard timer asks the platform whether the
// display's user was active; when so, a keyboard activity datagram (28,
// the header alone) goes to the start daemon of this machine on its Unix
// datagram socket, commDirectory() + "/" + StartdUnixDgramFileName. It
// listens on nothing and receives no transactions.
//
// config (start-up): the platform, init_params, the datagram queue, the
// banner. SIGHUP rereads the parameters under the configuration write
// lock; SIGTERM, SIGQUIT and SIGINT end it with status 0.
#ifndef QV_KBDD_KBDD_H
#define QV_KBDD_KBDD_H

#include "KeyboardTimer.h"
#include "fwork/QvNetProcess.h"

class KbddGeneric;
class MachineDgramQueue;

class Kbdd : public QvNetProcess {
public:
    explicit Kbdd(int daemon_flag = 1);
    // Stops the keyboard timer, then gives up the daemon's reference on
    // the queue and deletes the platform.
    ~Kbdd() override;

    static Kbdd* theKbdd;

    // ---- framework hooks ----
    int initialize(int argc, char** argv) override;
    void config() override;
    void set_sigs() override;
    const char* netprocessService() override { return nullptr; }
    int netprocessStreamPort() override { return -1; }
    int netprocessDgramPort() override { return -1; }
    const char* myName() override;
    const char* myDCEName() override;
    const char* myDebugName() override { return "kbdd_debug"; }
    // KBDD_LOG, KBDD_DEBUG, MAX_KBDD_LOG, KBDD_LOG_BUFFER_SIZE,
    // TRUNC_KBDD_LOG_ON_OPEN.
    const char* logTag() override { return "KBDD"; }
    // The framework's, the platform's (POLLS_PER_UPDATE) and the polling
    // period's (POLLING_FREQUENCY).
    void init_params() override;
    void init_queues() override {}

    void handleSigquit() override;
    void handleSigint() override;
    void handleSigterm() override;
    void handleSighup() override;

    // ---- the daemon's own ----
    // A new platform object in place of any earlier one.
    void init_platform();
    // POLLING_FREQUENCY seconds: the period, and the timer's interval now.
    void init_wakeup_timers();
    // Queues one keyboard activity datagram for this machine.
    virtual void update_startd();

    KbddGeneric* getPlatform() const { return platform; }
    MachineDgramQueue* startdQueue() const { return startd_unix_dgram_queue; }
    int pollingFrequencyMs() const { return PollingFrequency; }
    int configPollingFreq() const { return ConfigPollingFreq; }
    int timerInterval() { return keyboard_timer.getInterval(); }

    enum { DEFAULT_POLLING_FREQUENCY = 5 };

protected:
    // The POLLING_FREQUENCY setting, seconds (0 when not set).
    virtual int pollingFrequencySetting();
    // The line of a signal that ends the daemon, then exit(0).
    void signalExit(const char* line);

    MachineDgramQueue* startd_unix_dgram_queue = nullptr;  // the daemon's reference
    KbddGeneric* platform = nullptr;                       // owned
    KeyboardTimer keyboard_timer;
    int ConfigPollingFreq = DEFAULT_POLLING_FREQUENCY;
    int PollingFrequency = DEFAULT_POLLING_FREQUENCY * 1000;
};

#endif
