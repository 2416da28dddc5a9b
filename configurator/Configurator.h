// The process object of Quivr_configurator: option parsing, the start-up
// hooks and the one job of a run (publish, raw copy, removal, signalling
// the master, stanza display). One object per run, made and deleted by
// main; it owns the builder, the descriptors and the streams.
#ifndef QV_CONFIGURATOR_CONFIGURATOR_H
#define QV_CONFIGURATOR_CONFIGURATOR_H

#include "fwork/QvSingleNetProcess.h"
#include "fwork/NetStream.h"
#include "util/SimpleVector.h"

class FileDesc;
class QvConfigToShm;
class QvStream;

class Configurator : public QvSingleNetProcess {
public:
    enum {
        FLAG_CHECK = 1,
        FLAG_RAW = 2,
        FLAG_DELETE = 4,
        FLAG_REGISTER = 8,
        FLAG_FORCE = 16,
        FLAG_UPDATE = 32,
    };

    static Configurator* theConfigurator;

    // `privileged`: run by root or the administrator; otherwise the run may
    // only read (-v, -D, -r) and never touches a segment or the master file.
    explicit Configurator(bool privileged = true);
    ~Configurator() override;

    int initialize(int argc, char** argv) override;
    void config() override;
    void set_sigs() override;
    void usage() override;
    const char* myName() override { return "Quivr_configurator"; }
    // The printer is the one config() makes; no log file, no threads.
    void init_printer(int) override {}
    void startThreads() override {}

    // The jobs; each returns the program's exit status.
    int refreshShm();
    int updateShm();
    int deleteShm();
    // The job the flag word selects.
    int run();

    // Writes the raw buffers to standard output: the count in one record,
    // then every buffer in the next. 0 or a thrown QvError*.
    static int sendRawConfigBuffs(SimpleVector<datum>& buffers, void* self);

    int config_flags = FLAG_CHECK;
    int disp_stanza_type;
    int update_option = -1;
    // Set by initialize when the run ends there (usage, -v): the exit status.
    int early_exit = -1;

private:
    void initStdIO();

    bool privileged;
    QvConfigToShm* builder = nullptr;
    FileDesc* input = nullptr;
    QvStream* input_stream = nullptr;
    FileDesc* output = nullptr;
    QvStream* output_stream = nullptr;
    string program_path;
    string program_base;
};

#endif
