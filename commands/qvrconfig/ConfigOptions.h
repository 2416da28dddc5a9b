// qvrconfig's command line: the usage texts, the second option pass with
// its refusals, and the operation the options choose.
#ifndef QV_COMMANDS_QVRCONFIG_CONFIG_OPTIONS_H
#define QV_COMMANDS_QVRCONFIG_CONFIG_OPTIONS_H

#include <string>
#include <vector>

extern const char* const QVRCONFIG;

void shortUsage();
void longUsage();

struct ConfigOptions {
    bool quiet = false;       // -q
    bool initialise = false;  // -i
    bool noReconfig = false;  // -N
    bool stanzaMode = false;  // -s
    bool haveT = false, haveF = false, haveH = false, haveD = false, haveC = false, haveA = false, haveR = false;
    std::string topology;                     // -t
    char** strings = nullptr;                 // the words of -a, -d, -f or -r
    char** changes = nullptr;                 // -c
    std::vector<std::string> files;           // -f
    char** hosts = nullptr;                   // -h
    int operation = -1;                       // none
};

// The second pass: ends the command itself on a refusal (2512-039 and 1)
// or a malformed command line (short usage and 255).
void parseOptions(int argc, char** argv, ConfigOptions& options);
// The operation of step 3 (-1 for none).
int chooseOperation(const ConfigOptions& options);
// The checks of step 4, which end the command on failure; the -c list
// becomes the string list of operations 1 and 3.
void checkOptions(ConfigOptions& options);

[[noreturn]] void shortUsageExit(int status);

#endif
