// qvselfcheck: the framework's self-check. Two processes of this program on
// 127.0.0.1 exchange a few transactions through the framework (process
// objects with command tables, queued outbound transactions, listeners,
// acknowledgements), one of them retried while its peer is not running yet.
// It needs no configuration and no privileges, picks free ports, prints a
// short report and exits 0 when everything worked, 1 (with the reason) when
// not; the run is bounded to about 20 seconds.
//
//   qvselfcheck               the check (the sending process)
//   qvselfcheck --receiver    the receiving process, started by the check
#include <cstring>

#include "SelfCheckReceiver.h"
#include "SelfCheckSender.h"

int main(int argc, char** argv) {
    QvNetProcess* process;
    if (argc > 1 && strcmp(argv[1], "--receiver") == 0) process = new SelfCheckReceiver;
    else process = new SelfCheckSender;
    // A process of the framework ends in its exit(); main returns only when
    // start-up fails.
    int rc = process->main(argc, argv);
    delete process;
    return rc;
}
