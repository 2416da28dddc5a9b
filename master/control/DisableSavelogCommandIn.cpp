/*
 * Turns a daemon's notice that SAVELOG writing failed into a trace line and, at most once per set
 * flag, a mail to the administrators. The sender filter and the command body are separate steps,
 * and the body reads nothing from the stream.
 */
#include "DisableSavelogCommandIn.h"

#include "Master.h"
#include "fwork/SenderFilters.h"
#include "util/Dprintf.h"

int DisableSavelogCommandIn::commandFilter() { return ownMachineOnly(machine); }

void DisableSavelogCommandIn::do_command() {
    const char* label = "virtual void DisableSavelogCommandIn::do_command()";
    dprintfx(D_COMMAND, "@@@ DisableSavelog\n");
    // The exchange reads and clears the flag in one step, so of two notices handled together only
    // one mails.
    Master* master = Master::theMaster;
    // One notice of each configuration mails; the flag is set again by a
    // reread.
    if (master == nullptr || master->showMessageSaveDir.exchange(0) == 0) return;
    string subject, message;
    dprintfToBuf(subject, D_ALWAYS | D_CATALOG, 21, 32, "Quiverstack Problem\n");
    dprintfToBuf(message, D_ALWAYS | D_CATALOG, 21, 66,
                 "%1$s: 2512-434 There is an error attempting to write to the SAVELOG directory. "
                 "Saving log files is disabled.\n",
                 master->myName());
    dprintfx(D_ALWAYS, "%s: There is an error attempting to write to the SAVELOG directory\n", label);
    dprintfx(D_ALWAYS, "%s: Saving log files is disabled\n", label);
    master->mail_to_admin(subject.c_str(), message.c_str(), 0);
}
