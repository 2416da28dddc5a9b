// The fake start daemon's script lines for the starters it plays against
// (the "starter" lines of FakeStartdScript.h):
//
//   starter reply <code> ack <v> | starter reply <code> hangup |
//       starter reply <code> none        how 129, 63 and 117 are answered
//   starter unix off                      no Unix listener: the starter's
//                                         connections there are refused
//   starter run <at ms> [args=<a,b,...>]  runs the starter with the args
//   starter signal <at ms> <SIG>          to the starter run last
//   starter order <at ms> <code> [i32=<n>] [str=<t>]...
//                                         to the starter run last, on its
//                                         "_startd_sun" socket
//
// Unscripted: 129 is not answered (the starter reads nothing), 63 and 117
// are acknowledged with 1.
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
    enum Kind { RUN, SIGNAL, ORDER } kind = RUN;
    int at_ms = 0;
    std::vector<std::string> args;  // RUN
    int sig = 0;                    // SIGNAL
    int code = 0;                   // ORDER
    // ORDER: the body's items in order, each "i" with a number or "s" with
    // a text.
    std::vector<std::pair<char, std::string>> items;
};

struct StarterScript {
    std::vector<StarterReply> replies;
    std::vector<StarterAction> actions;
    bool unix_off = false;

    StarterReply reply(int code) const;
};

// One "starter ..." line, split in words; false with the fault in `why`.
bool parseStarterLine(const std::vector<std::string>& words, StarterScript& script, std::string& why);

}  // namespace fakestartd

#endif
