// The programs that list and end a checkpoint/restart product step's
// workload partitions. One table, so that a test program can point it at
// scripts of its own.
#ifndef QV_STARTER_CLEAN_HVEN_H
#define QV_STARTER_CLEAN_HVEN_H

#include <string>
#include <vector>

struct HvenTools {
    std::string list;    // run with "-c": one "name:state:..." line a partition
    std::string stop;    // run with "-F" and the name
    std::string resume;  // run with the name
    std::string kill;    // run with the name
};

// The tools cleanHven runs; the system's paths unless a test changed them.
HvenTools& hvenTools();

// What cleanHven runs for the listing `output` of a step whose job id is
// `job_id`: each command as its argument vector, in order.
std::vector<std::vector<std::string>> hvenCommands(const std::string& output, const std::string& job_id);

#endif
