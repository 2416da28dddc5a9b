// The move-spool command's side of a job's move (156) to a running
// Quivr_schedd, for its tests and its benchmark: a failed daemon's job
// built with the job model, and the exchange of its records.
#ifndef QV_SCHEDD_SCHEDD_MOVE_SPOOL_CLIENT_H
#define QV_SCHEDD_SCHEDD_MOVE_SPOOL_CLIENT_H

#include <string>
#include <vector>

#include "ScheddDaemonTest.h"

namespace qvharness {

// The dispatch time of every moved step that has machines.
const time_t MOVED_DISPATCH_TIME = 1700000000;

// One step of a failed daemon's job: its state, and its machines, each in
// `machine_state`.
struct MovedStep {
    Step::state_code state;
    Status::state_code machine_state;
    std::vector<std::string> machines;
};

// Job `number` of the failed daemon `failed_host`, owned by `owner`, one
// step per entry and, for a batch job, one executable per step. The caller
// holds the one reference; the machines' names must resolve in this
// process.
inline Job* failedDaemonJob(const std::string& failed_host, int number, const std::vector<MovedStep>& steps,
                            Job::step_type_t type, const char* scheduler, const char* owner) {
    std::string id = failed_host + "." + std::to_string(number);
    Job* job = Job::allocate();
    job->get_ref("test");
    job->host(failed_host.c_str());
    job->number(number);
    job->id(id.c_str());
    job->jobqueue_key = number;
    job->schedulerId(scheduler);
    job->step_type = type;
    job->submitHost("hostB");
    Credential* credential = new Credential();
    credential->userName(owner);
    job->credential(*credential);
    for (size_t i = 0; i < steps.size(); i++) {
        Step* step = Step::allocate();
        step->id((id + "." + std::to_string(i)).c_str());
        step->state(steps[i].state);
        if (!steps[i].machines.empty()) step->dispatchTime(MOVED_DISPATCH_TIME);
        for (const std::string& host : steps[i].machines) {
            QvMachine* m = dynamic_cast<QvMachine*>(Machine::get_machine(host.c_str()));
            MachineStatusSet::cursor_t c = nullptr;
            step->machineStatus().insert_last(*m, c);
            step->machineStatus().attribute(*m, c)->state(steps[i].machine_state);
        }
        job->addStep(step);
        step->job(job);
        if (type == Job::BATCH) job->executables().insert(string(("/bin/step" + std::to_string(i)).c_str()));
    }
    return job;
}

// One job's records on `command`, connected afresh to the daemon at
// `address`: the header (last job, the command's API port, the failed
// daemon's host), the job, a batch job's executables (a record that is no
// file when `broken_executables`) and its job command file flag and file.
// Each answer read, in order, up to the first that is not 1 (NO_ACK where
// none came).
inline std::vector<int> moveSpoolExchange(FakePeer& command, const std::string& address, Job& job, int last_job,
                                          int api_port, const std::string& failed_host, bool with_jcf = true,
                                          bool broken_executables = false) {
    std::vector<int> answers;
    if (!command.connect(address, SCHEDD_PORT)) return answers;
    Header header;
    header.origin = QV_XactAPI;
    header.destination = QV_XactSchedd;
    if (!command.send(MoveSpoolJobsCmd, Body().i32(last_job).i32(api_port).str(failed_host), header))
        return answers;
    answers.push_back(command.ack());
    if (answers.back() != 1) return answers;
    int route = routeWord(QV_XactAPI, QV_XactSchedd, MoveSpoolJobsCmd);
    if (!command.sendRecord(Body().object(job, QV_PROTOCOL_VERSION, route))) return answers;
    answers.push_back(command.ack());
    if (answers.back() != 1) return answers;
    if (job.step_type == Job::BATCH) {
        for (int i = 0; i < job.executables().size(); i++) {
            Body file = broken_executables ? Body().i32(-5)
                                           : Body().netFile("#!/bin/sh\necho " + std::to_string(i) + "\n");
            if (!command.sendRecord(file)) return answers;
        }
        answers.push_back(command.ack());
        if (answers.back() != 1) return answers;
        if (!command.sendRecord(Body().i32(with_jcf ? 1 : 0))) return answers;
        if (with_jcf && !command.sendRecord(Body().netFile("# @ queue\n"))) return answers;
    }
    answers.push_back(command.ack());
    command.sendEndOfTransmission();
    command.disconnect();
    return answers;
}

}  // namespace qvharness

#endif
