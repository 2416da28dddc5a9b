/*
 * Supplies what job queries share, from reading the request to closing the reply.
 * receiveQueryParms leaves the stream decoding, so a query that passes userAccepted must switch it
 * to encode before writing. The scans turn names into cached steps, each with a reference;
 * route_joblist reduces those steps to their jobs and writes them, and release_refs gives the
 * references back. send_ending_integer comes last and depends on CmdUser, which must be stored by
 * then.
 */
#include "UserCommand.h"

#include <unordered_set>
#include <vector>

#include "ResMgrDaemon.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "job/Job.h"
#include "job/QueryParms.h"
#include "fwork/QvStream.h"
#include "fwork/SecurityUsers.h"
#include "sdo/Element.h"
#include "util/Dprintf.h"

UserCommand::UserCommand(QvStream& stream, Machine* machine)
    : QvUserCommand(stream, machine),
      CmdUserList(0, 5),
      CmdHostList(0, 5),
      CmdStepList(0, 5),
      CmdJobList(0, 5),
      CmdGroupList(0, 5),
      CmdClassList(0, 5),
      CmdReservationList(0, 5),
      CmdPartitionList(0, 5),
      CmdBasePartitionList(0, 5),
      step_ids_list(0, 5),
      CmdDataList(0, 5),
      CmdOpList(0, 5),
      CmdETagList(0, 5),
      CmdElemList(0, 5) {}

UserCommand::~UserCommand() {}

int UserCommand::check_step(Step*) { return 1; }

int UserCommand::endingInteger() const {
    // Tested before the identity, so even a verified administrator gets 0 while CmdUser is empty;
    // userAccepted leaves it untouched when validation is off.
    if (CmdUser.length() == 0) return 0;
    if (stream->identityState() == NetRecordStream::IDENTITY_VERIFIED)
        return stream->isQuiverstackAdministrator() ? 1 : 0;
    return SecurityUsers::isAdministratorName(CmdUser.c_str()) ? 1 : 0;
}

void UserCommand::send_ending_integer() {
    Element* ending = Element::allocate_int(endingInteger());
    if (!ending->route(*stream)) dprintfx(D_ALWAYS, "Cannot send ending integer indicator\n");
    if (!stream->endofrecord(TRUE)) dprintfx(D_ALWAYS, "Cannot send end of record\n");
    ending->deallocate();
}

void UserCommand::scan_cmdjoblist(Vector<Step*>* steps) {
    if (CmdJobList.size() == 0) {
        dprintfx(D_ALWAYS, "No jobs in the joblist\n");
        return;
    }
    for (int i = 0; i < CmdJobList.size(); i++) {
        // Cleared for each job, or a hit on an earlier name would hide the message for a later one
        // without steps.
        CmdStepFound = 0;
        ResMgrDaemon::theResMgr->scan_steps(*steps, CmdJobList[i], this);
        if (CmdStepFound == 0) dprintfx(D_ALWAYS, "Job %s does not exist\n", CmdJobList[i].c_str());
    }
}

void UserCommand::scan_cmdsteplist(Vector<Step*>* steps) {
    const char* label = "void UserCommand::scan_cmdsteplist(Vector<Step*>*)";
    if (CmdStepList.size() == 0) {
        dprintfx(D_ALWAYS, "No steps in the steplist\n");
        return;
    }
    for (int i = 0; i < CmdStepList.size(); i++) {
        // The reference from findStep either goes into the list with the step or is given back
        // below; a name listed twice yields two entries with a reference each.
        Step* step = ResMgrDaemon::theResMgr->findStep(CmdStepList[i]);
        if (step == nullptr) {
            dprintfx(D_ALWAYS, "Step %s does not exist\n", CmdStepList[i].c_str());
        } else if (check_step(step)) {
            steps->insert(step);
        } else {
            step->rel_ref(label);
        }
    }
}

int UserCommand::route_joblist(Vector<Step*>* steps, int code) {
    const char* label = "int UserCommand::route_joblist(Vector<Step*>*, int)";
    // Each job once, in the order of its first step; a set, since a query
    // of every job would make a search of the list quadratic.
    std::vector<Job*> jobs;
    std::unordered_set<Job*> listed;
    for (int i = 0; i < steps->size(); i++) {
        Step* step = (*steps)[i];
        // All ids are gathered before the first write, since the steps of one job may lie apart in
        // the list.
        step_ids_list.insert(step->id());
        Job* job = ResMgrDaemon::jobOfStep(step, label);
        if (job == nullptr) continue;
        // Steps of jobs A, B, A give the list A, B: the second reference to A goes back at once,
        // the other two after the writing loop.
        if (listed.insert(job).second)
            jobs.push_back(job);
        else
            job->rel_ref(label);
    }
    int ok = 1;
    for (Job* job : jobs) {
        // After a failed write the loop runs on only to release the remaining jobs.
        if (ok) {
            stream->routeFlag(routeWord(QV_XactResd, QV_XactCommand, code));
            job->shareLockJob(label);
            ok = job->route(*stream);
            job->unlockJob(label);
            stream->routeFlag(0);
            if (!ok) dprintfx(D_ALWAYS, "Cannot send job %s\n", job->id().c_str());
        }
        job->rel_ref(label);
    }
    step_ids_list.clear();
    return ok;
}

// The pointers stay in the list, so a second call on it would release them twice.
void UserCommand::release_refs(Vector<Step*>* steps) {
    for (int i = 0; i < steps->size(); i++) (*steps)[i]->rel_ref("void UserCommand::release_refs(Vector<Step*>*)");
}

QueryParms* UserCommand::receiveQueryParms(const char* name) {
    QueryParms* parms = new QueryParms();
    parms->get_ref(name);
    stream->decode();
    Element* request = parms;
    if (!Element::route_decode(*stream, request) || !stream->skiprecord()) {
        dprintfx(D_ALWAYS, "%s cannot receive QueryParms.\n", name);
        parms->rel_ref(name);
        status = 0;
        return nullptr;
    }
    return parms;
}

bool UserCommand::userAccepted(QueryParms* parms) {
    QvCluster* cluster = QvConfig::this_cluster;
    if (cluster == nullptr || !cluster->queryUserValidation()) return true;
    // Stored before the check, because the ending integer of a refusal depends on it too.
    CmdUser = parms->user_name;
    if (initialize_for_usercommand(parms)) return true;
    dprintfx(D_ALWAYS, "Error found processing Query command\n");
    // The request left the stream decoding. The refusal sent here is a whole reply, so the caller
    // writes nothing after a false.
    stream->encode();
    send_ending_integer();
    return false;
}
