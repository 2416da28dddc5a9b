/*
 * Sends control orders to a host's master daemon on behalf of the invoking user and checks
 * beforehand whether that user may give them. The constructor takes the master's path from the
 * configuration, and verifyConfig reports on the configuration, that file and the user's rights.
 * sendTransaction does not call verifyConfig itself, so a caller that wants the check makes it
 * first.
 */
#include "api/ControlCommand.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../ApiTransaction.h"
#include "api/ApiProcess.h"
#include "config/Configuration.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "job/CtlParms.h"
#include "util/Dprintf.h"

namespace {
const int ACCEPTED = 0;
const int REFUSED = -1;
}  // namespace

string invokingUserName() {
    struct passwd* pw = getpwuid(getuid());
    return pw != nullptr ? string(pw->pw_name) : string();
}

ControlCommand::ControlCommand(const char* name) : theApiProcess(ApiProcess::create(1)), program(name) {
    std::shared_ptr<const Configuration> config = theApiProcess->configuration();
    if (config) masterExecutable = config->text("MASTER");
}

int ControlCommand::verifyConfig() {
    std::shared_ptr<const Configuration> config = theApiProcess->configuration();
    if (!theApiProcess->hasConfiguration() || !config) return -1;
    std::vector<string> administrators = config->list("QUIVR_ADMIN");
    if (administrators.empty()) return -2;
    string me = invokingUserName();
    bool listed = false;
    for (const string& a : administrators)
        if (a == me) listed = true;
    // The file is looked for before the administrator result is used: with the master missing, a
    // user who is not listed gets -8, not -3.
    struct stat st;
    if (stat(masterExecutable.c_str(), &st) != 0) {
        missing_file = masterExecutable;
        return -8;
    }
    return listed ? 0 : -3;
}

// Returns 1 only for an accepted order. Otherwise it returns 0 and transactionReturnCode tells
// why: -3 when the master refused, -1 for bad arguments, no answer or another answer.
int ControlCommand::sendTransaction(CtlParms* parms, CommandTarget daemon, const char* host) {
    transactionReturnCode = 0;
    if (daemon != QV_MASTER || parms == nullptr || host == nullptr) {
        transactionReturnCode = -1;
        return 0;
    }
    parms->user_name = invokingUserName();
    parms->user_id = (int)getuid();
    // Starts as neither ACCEPTED nor REFUSED. The answer handler holds it by reference, so it may
    // run only while this call does.
    int answer = -2;
    ApiTransaction* t = new ApiTransaction(
        ControlCmd, QV_XactMaster, 0, [parms](QvStream& s) { return parms->route(s) != 0; },
        [&answer](QvStream& s, bool& started, std::string& why) {
            if (!s.route(answer)) {
                why = "no answer came";
                return false;
            }
            started = true;
            return true;
        });
    // This reference keeps the transaction readable after delivery, for outcome() and why(); it is
    // given back once both are done with.
    t->get_ref("ControlCommand::sendTransaction");
    deliverApiTransaction(t, host, "master", theApiProcess->masterStreamPort());
    bool answered = t->outcome() == ApiTransaction::ANSWERED;
    if (!answered)
        dprintfx(D_FULLDEBUG, "%s: The control order to the master of %s was not answered: %s.\n", program.c_str(),
                 host, t->why().c_str());
    t->rel_ref("ControlCommand::sendTransaction");
    if (answered && answer == ACCEPTED) return 1;
    transactionReturnCode = answered && answer == REFUSED ? -3 : -1;
    return 0;
}
