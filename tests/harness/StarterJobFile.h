// A job file for the fake start daemon's starter side: one job with at most
// one step, coded with the library (the words of its Job element, big-endian,
// as they go on the wire), which the fake hands a starter on 128 or in its
// answer to 88.
#ifndef QV_TESTS_HARNESS_STARTER_JOB_FILE_H
#define QV_TESTS_HARNESS_STARTER_JOB_FILE_H

#include <string>
#include <utility>
#include <vector>

namespace qvharness {

struct StarterJob {
    std::string id = "hostA.cluster.1";  // the job's identifier text
    int number = 1;                      // the job number
    bool with_step = true;               // false: a job without a step
    std::string step_id = "hostA.1.0";   // Step::id
    int step_number = 0;
    int nodes = 1;
    int mode = 0;           // Step::parallel_mode_t
    int flags = 0;          // StepVars flags
    int checkpoint = 0;     // StepVars checkpoint setting
    int networks = -1;      // the step's number of networks
    std::string user = "root";
    int uid = 0;
    int gid = -1;                          // the credential's; -1: none
    std::vector<std::string> environment;  // the step's own "NAME=value" list
    std::string hx_block;                  // a supercomputer step's block
    int step_type = 0;                     // Job::step_type_t
    std::string iwd, input, output, error;  // the step's initial directory and files
    std::string schedd_host;                // the job's job-queue daemon host
    int step_flags = 0;                     // Step::flags
    std::vector<std::pair<std::string, int>> machine_states;  // the step's Status of these hosts
    // Task instances (task id, machine) of the first node: id -1 makes
    // the master task's instance, the others one parallel task's.
    std::vector<std::pair<int, std::string>> instances;
    std::string master_executable, master_args;  // the master task's program
    std::string ckpt_dir, ckpt_file;             // the step's checkpoint folder and file
    int blocking = 0;                            // its blocking kind (0: unspecified)
};

// False with nothing written when the job cannot be coded or written.
bool writeStarterJob(const std::string& path, const StarterJob& job);
// The words of a job file; empty when it cannot be read.
std::vector<unsigned> readStarterJobWords(const std::string& path);

}  // namespace qvharness

#endif
