// The fake start daemon's script lines for the starters it plays against
// (the "starter" lines of FakeStartdScript.h):
//
//   starter reply <code> ack <v> | starter reply <code> hangup |
//       starter reply <code> none        how 129, 63 and 117 are answered
//   starter unix off                      no Unix listener: the starter's
//                                         connections there are refused
//   starter follow start <step pattern>   each start order of a matching
//                                         step runs a starter of its own,
//                                         handed the order's job on 128;
//                                         its 63s are passed on to the
//                                         job-queue daemon
//   starter run <at ms> [args=<a,b,...>] [job=<file>] [level=<n>]
//                                         runs the starter with the args;
//                                         with a job file its offer (129)
//                                         is answered with that job on 128,
//                                         and its 88 (ack 1) with the level
//                                         and the job
//   starter send128 <at ms> job=<file> [level=<n>] [short]
//                                         128 with that job to the starter
//                                         run last; short: cut inside the job
//   starter signal <at ms> <SIG>          to the starter run last
//   starter order <at ms> <code> [i32=<n>] [str=<t>] [limit=<r>,<hard>,<soft>]...
//                                         to the starter run last, on its
//                                         "_startd_sun" socket
//   starter pass <at ms> <word> [data=<b0,b1,...>] [fds=0|1|2] [as=<user>]
//       [cut=<n>]                         to the starter run last, on its
//                                         "_pos_sun" socket (as root or the
//                                         user): the word in host order,
//                                         then one message of the data
//                                         bytes (default 0,0) with that
//                                         many socket-pair ends (default
//                                         1); cut: only the word's first n
//                                         bytes (0-4), and no message
//
// Unscripted: 129 is not answered (the starter reads nothing), 63, 88 and
// 117 are acknowledged with 1.
#ifndef QV_TESTS_FAKES_FAKE_STARTER_SCRIPT_H
#define QV_TESTS_FAKES_FAKE_STARTER_SCRIPT_H

#include <string>
#include <vector>

namespace fakestartd {

struct StarterReply {
    enum Kind { ACK, HANGUP, NONE } kind = ACK;
    int code = 0;
    int ack = 1;
};

struct StarterAction {
    enum Kind { RUN, SIGNAL, ORDER, SEND128, PASS } kind = RUN;
    int at_ms = 0;
    std::vector<std::string> args;  // RUN
    std::string job;                // RUN, SEND128: a job file (StarterJobFile.h)
    int level = -1;                 // RUN, SEND128: the hierarchical level sent
    bool cut_short = false;         // SEND128
    int sig = 0;                    // SIGNAL
    int code = 0;                   // ORDER
    // ORDER: the body's items in order, each "i" with a number, "s" with
    // a text or "l" with a limit's "resource,hard,soft".
    std::vector<std::pair<char, std::string>> items;
    // PASS: the command word, the data bytes, how many descriptors, the
    // user to connect as (empty: root) and the word's bytes sent (-1: all,
    // and the message).
    int word = 0;
    std::vector<unsigned char> data = {0, 0};
    int fds = 1;
    std::string as_user;
    int cut = -1;
    // PASS: a text the requester sends first on the passed connection, as
    // one record holding the string (a step id); none when not given.
    bool with_record = false;
    std::string record;
};

struct StarterScript {
    std::vector<StarterReply> replies;
    std::vector<StarterAction> actions;
    bool unix_off = false;
    std::vector<std::string> follow_patterns;  // "starter follow start" lines

    StarterReply reply(int code) const;
    // Whether a start order of `step` goes to a starter of its own.
    bool follows(const std::string& step) const;
};

// One "starter ..." line, split in words; false with the fault in `why`.
bool parseStarterLine(const std::vector<std::string>& words, StarterScript& script, std::string& why);

}  // namespace fakestartd

#endif
