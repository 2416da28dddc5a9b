/*
 * Answers a request through a callback that withEnergyCache() runs on the cached state. The
 * callback turns that state into one code and writes it, with the coefficients behind it when the
 * code is 1. The record is ended after the callback has returned.
 */
#include "GetEnergyCoEfficientsCommand.h"

#include "RegMgrDaemon.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "job/QvCoEfficients.h"
#include "thread/Thread.h"
#include "util/Dprintf.h"

void GetEnergyCoEfficientsCommand::set_thread_control() { Thread::loseControl(); }

void GetEnergyCoEfficientsCommand::do_command() {
    const char* label = "virtual void GetEnergyCoEfficientsCommand::do_command()";
    const char* host = machine != nullptr ? machine->getName().c_str() : "";
    dprintfx(D_FULLDEBUG, "%s: Enter\n", label);
    dprintfx(D_FULLDEBUG, "RegMgr: get coefficients request from stard %s.\n", host);
    stream->skiprecord();
    RegMgrDaemon::theRegMgr->withEnergyCache([&](int has_data, bool downloading, QvCoEfficients* coefficients) {
        // Stays -1 unless a branch below changes it, also when has_data is 1 but the coefficients
        // are null: a 1 promises that they follow.
        int hasEngData = -1;
        if (has_data == 1) {
            dprintfx(D_FULLDEBUG, "%s: The regmgr has data from resmgr\n", label);
            if (coefficients != nullptr) hasEngData = 1;
        } else if (has_data == 0) {
            dprintfx(D_FULLDEBUG, "%s: The energy function is disabled.\n", label);
            hasEngData = 0;
        } else if (downloading) {
            dprintfx(D_FULLDEBUG, "%s: The regmgr is downloading coefficients, try later.\n", label);
        }
        dprintfx(D_FULLDEBUG, "%s: send back hasEngData %d to startd.\n", label, hasEngData);
        stream->encode();
        status = stream->route(hasEngData);
        // Written under the cache's read lock: a new answer cannot free it.
        if (status && hasEngData > 0) status = coefficients->route(*stream);
    });
    // After a failed write the end of record is not tried, and status keeps the failure.
    if (status && !(status = stream->endofrecord(TRUE)))
        dprintfx(D_ALWAYS, "ENERGY:%s: Cannot send end of record for node %s.\n", label, host);
    dprintfx(D_FULLDEBUG, "%s: Leave\n", label);
}
