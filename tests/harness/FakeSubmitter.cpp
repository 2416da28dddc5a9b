/*
 * Builds a job in memory and plays the sending side of a job submission over one peer connection.
 * The usual path is to ask for a number, build the job with that host and number, then submit it.
 * Both requests drop any earlier connection before they connect, so no leftover record of a
 * previous exchange can be read as an answer. A submission goes forward only while each send works
 * and the acknowledgements allow it, and its outcome shows how far it came.
 */
#include "FakeSubmitter.h"

#include "FakeRecord.h"
#include "fwork/AllCommands.h"
#include "job/Job.h"
#include "job/Step.h"

namespace qvharness {

namespace {

// A command's transaction to the job-queue daemon.
Header submissionHeader(int version) {
    Header header;
    header.origin = QV_XactCommand;
    header.destination = QV_XactSchedd;
    header.version = version;
    return header;
}

// Packs the header's two ends and the command into one word: origin 1, destination 2 and code 34
// would give 0x12000022. The code must stay below 1 << 24 or it would run into the destination.
int routeWord(const Header& header, int code) {
    return header.origin << 28 | header.destination << 24 | code;
}

}  // namespace

Job* newSubmittedJob(const std::string& host, int number, const std::string& owner, int uid,
                     int steps) {
    Job* job = Job::allocate();
    // This is the reference handed to the caller, who drops it when done with the job.
    job->get_ref("newSubmittedJob");
    job->host(host.c_str());
    job->number(number);
    job->id((host + "." + std::to_string(number)).c_str());
    job->name(("job" + std::to_string(number)).c_str());
    Credential* credential = Credential::allocate();
    credential->userName(owner.c_str());
    credential->uid(uid);
    credential->gid(uid);
    job->credential(*credential);
    // For hostA, number 7 and two steps, the ids are hostA.7.0 and hostA.7.1, with executables
    // /bin/step0 and /bin/step1 inserted in the same order.
    for (int i = 0; i < steps; i++) {
        Step* step = Step::allocate();
        step->id((host + "." + std::to_string(number) + "." + std::to_string(i)).c_str());
        job->addStep(step);
        job->executables().insert(string(("/bin/step" + std::to_string(i)).c_str()));
    }
    return job;
}

Job* newSubmittedJob(const std::string& host, int number, const std::string& owner, int uid,
                     int steps, ListedValue listed) {
    Job* job = newSubmittedJob(host, number, owner, uid, steps);
    setListedFields(*job, listed);
    return job;
}

std::pair<std::string, int> FakeSubmitter::jobNumber(const std::string& address, int port) {
    peer.disconnect();
    std::vector<unsigned> words;
    if (!peer.connect(address, port) || !peer.send(GetJobidCmd, Body(), submissionHeader(QV_PROTOCOL_VERSION)) ||
        !peer.readRecord(words))
        return {std::string(), 0};
    std::vector<unsigned> copy = words;
    WordReader reader(copy);
    std::string host;
    int number = 0;
    if (!reader.str(host) || !reader.i32(number)) return {std::string(), 0};
    peer.disconnect();
    return {host, number};
}

FakeSubmitter::Outcome FakeSubmitter::submit(const std::string& address, int port, Job& job,
                                             const Submission& what) {
    Outcome outcome;
    peer.disconnect();
    Header header = submissionHeader(what.version);
    // The header and the job's coding use the same version, and the route word is built from that
    // header, so the two cannot disagree.
    if (!peer.connect(address, port) ||
        !peer.send(JobArrivedCmd, Body().object(job, what.version, routeWord(header, JobArrivedCmd)),
                   header))
        return outcome;
    outcome.first = peer.ack();
    // Any first answer but 1 ends the submission here, and the second acknowledgement keeps its
    // NO_ACK value.
    if (outcome.first != 1 || what.stall_after_first_ack) return outcome;
    for (const std::string& contents : what.executables)
        if (what.files && !peer.sendRecord(Body().netFile(contents))) return outcome;
    // A version of 99 gets neither record; from 100 on the flag is sent, and the file follows only
    // when the flag says 1.
    if (what.files && what.version > 99) {
        if (!peer.sendRecord(Body().i32(what.send_jcf ? 1 : 0))) return outcome;
        if (what.send_jcf && !peer.sendRecord(Body().netFile(what.jcf))) return outcome;
    }
    outcome.second = peer.ack();
    if (outcome.second == 2) {
        std::vector<unsigned> words;
        if (peer.readRecord(words)) WordReader(words).str(outcome.error);
    }
    // The credentials record follows only an accepted job; after a 2 or no answer nothing more is
    // sent.
    if (outcome.second == 1 && !what.stall_before_credentials)
        peer.sendRecord(Body().i32(what.credentials));
    return outcome;
}

}  // namespace qvharness
