/*
 * Turns qvrconfig's arguments into a ConfigOptions, derives the operation from them and refuses
 * combinations that do not fit it. parseOptions fills the flags and word lists, chooseOperation
 * maps the flags to a code without storing it, and checkOptions reads that code from the operation
 * field, so the caller has to store it between the two. Failures do not return: they end the
 * process with 1 or 255. The word lists are char** arrays held by ConfigOptions and swapped
 * through replace, which frees the list it displaces.
 */
#include "ConfigOptions.h"

#include <cstring>

#include "StringsConvert.h"
#include "api/QvrConfigCall.h"
#include "cmdutil/CmdUtil.h"
#include "util/QvGetOpt.h"

const char* const QVRCONFIG = "qvrconfig";

namespace {

// Ends without a newline because shortUsage adds one and longUsage goes straight on with
// LONG_USAGE_REST.
const char* const SHORT_USAGE =
    "%1$s: Usage: qvrconfig -? | -H | -v | -i [-q] [-f config_file_list] [-t topology_file] | [-h hostlist] "
    "{-d keywords ... | [-N] -c keyword=value ...} | -s {-d stanza[=value[:substanza]] | [-N] -c "
    "stanza=value[:substanza] keyword1=value1... | [-N] -a stanza=value[:substanza] | [-N] -r "
    "stanza=value[:substanza] | [-N] -a -f stanza_file}";

const char* const LONG_USAGE_REST =
    "\n\n            Options:\n\n            -?  Provides a short usage message.\n\n            -H  Provides "
    "extended help information.\n\n            -v  Outputs the name of the command, release number, service "
    "level,\n            service level date, and operating system used to build the command.\n\n            -q  "
    "Quiet mode for initialization database procedure.\n\n            -i  Initializes the configuration "
    "database.\n\n            -f config_file_list\n\n            Is a blank-delimited list of configuration files "
    "which are used\n            to initialize the database\n\n            -t topology_file\n\n            "
    "Specifies an Yorq Cluster Configuration file.\n\n            -h hostlist\n\n            Is a blank-delimited "
    "list of machines.\n\n            -d keywords\n\n            Displays the value set for the specified keywords "
    "for the machines set in the\n            -h option. If no machine is specified, the value of the default\n   "
    "         machine is displayed.\n\n            -N  Specifies do not reconfigure Quiverstack after the update "
    "is made to the database.\n\n            -c keyword=value\n\n            Changes the value of the keyword to "
    "the new value provided. The change applies\n            to machines specified by the -h option. If no "
    "machine is specified, the change\n            applies to the default machine.\n\n            -s  Stanza mode "
    "for database procedure.\n\n            -a stanza=value[:substanza]\n\n            Adds a new stanza or "
    "substanza to the database\n\n            -r stanza=value[:substanza]\n\n            Removes a existing "
    "stanza or substanza from the database\n\n            -a -f stanza_file\n\n            Add the new stanzas "
    "which are contained in the stanza_file to the database\n\n";

// The options each option is refused with.
struct Refusal {
    char letter;
    const char* with;
};
// An option is checked against those before it on the line, from its own row. A pair is therefore
// refused here in both orders only if both rows name the other letter.
const Refusal REFUSALS[] = {
    {'i', "cdsar"}, {'s', "it"}, {'t', "cdsar"}, {'f', "cdr"}, {'d', "cifar"}, {'c', "difar"}, {'a', "cidr"},
    {'r', "cifda"},
};

// "cdr" becomes "-c, -d, -r".
std::string listed(const char* letters) {
    std::string text;
    for (const char* l = letters; *l; l++) {
        if (!text.empty()) text += ", ";
        text += '-';
        text += *l;
    }
    return text;
}

// The first clash ends the command with 1, and the message lists the whole row. For -d after -i,
// the row "cifar" passes c, which was not seen, hits i, and prints "-c, -i, -f, -a, -r". A letter
// without a row, such as h, passes.
void refuseIfSeen(char letter, const std::string& seen) {
    for (const Refusal& r : REFUSALS) {
        if (r.letter != letter) continue;
        for (const char* l = r.with; *l; l++) {
            if (seen.find(*l) == std::string::npos) continue;
            std::string option = std::string("-") + letter;
            dprintfx(USER_MESSAGE, 1, 32,
                     "%1$s: 2512-039 The %2$s option is not compatible with any of the following options: %3$s.\n",
                     QVRCONFIG, option.c_str(), listed(r.with).c_str());
            shortUsageExit(1);
        }
    }
}

// The words of the parser's current option through the collector; the
// short usage and 255 without any.
char** wordsOf(QvGetOpt& parser, bool hosts) {
    char** words = parser.list();
    if (words == nullptr || words[0] == nullptr) {
        QvGetOpt::freelist(words);
        shortUsageExit(255);
    }
    // The collector gets the address of a copy, so words still points at the start of the list
    // when it is freed. got is used after that, so it must not point into words.
    char** cursor = words;
    char** got = hosts ? GetHosts(&cursor, 0) : GetStrings(&cursor);
    QvGetOpt::freelist(words);
    if (got == nullptr) exitCommand(255);
    return got;
}

// Frees the old list, so a repeated option keeps its last words. with must be a different list
// from the one held.
void replace(char**& list, char** with) {
    QvGetOpt::freelist(list);
    list = with;
}

}  // namespace

void shortUsage() { dprintfx(USER_MESSAGE, 62, 21, (std::string(SHORT_USAGE) + "\n").c_str(), QVRCONFIG); }

void longUsage() {
    dprintfx(USER_MESSAGE, 62, 22, (std::string(SHORT_USAGE) + LONG_USAGE_REST).c_str(), QVRCONFIG);
}

void shortUsageExit(int status) {
    shortUsage();
    exitCommand(status);
}

void parseOptions(int argc, char** argv, ConfigOptions& o) {
    QvGetOpt parser(argc, argv, "qiNst:f:h:d:c:a:r:");
    std::string seen;
    int letter = 0;
    while (parser.next(&letter) != -1) {
        // -?, -H and -v are not among these letters, so they must have been answered before this
        // pass.
        if (strchr("qiNstfhdcar", letter) == nullptr || letter == ':') shortUsageExit(255);
        refuseIfSeen((char)letter, seen);
        seen += (char)letter;
        switch (letter) {
        case 'q': o.quiet = true; break;
        case 'i': o.initialise = true; break;
        case 'N': o.noReconfig = true; break;
        case 's': o.stanzaMode = true; break;
        case 't':
            if (parser.value() == nullptr) shortUsageExit(255);
            o.topology = parser.value();
            o.haveT = true;
            break;
        case 'f': {
            char** words = wordsOf(parser, false);
            o.files.clear();
            // files gets copies of the words; the list itself then passes to strings, where
            // checkOptions counts the files of -a -f.
            for (char** w = words; *w; w++) o.files.push_back(*w);
            replace(o.strings, words);
            o.haveF = true;
            break;
        }
        case 'h': replace(o.hosts, wordsOf(parser, true)); o.haveH = true; break;
        case 'd': replace(o.strings, wordsOf(parser, false)); o.haveD = true; break;
        case 'c': replace(o.changes, wordsOf(parser, false)); o.haveC = true; break;
        case 'r': replace(o.strings, wordsOf(parser, false)); o.haveR = true; break;
        case 'a': {
            // "-a -f file": -a's own words may be none.
            char** words = parser.list();
            char** cursor = words;
            char** got = words ? GetStrings(&cursor) : nullptr;
            QvGetOpt::freelist(words);
            // Replaces strings only when -a has words of its own, so in "-s -f file -a" the file
            // stored by -f survives.
            if (got != nullptr && got[0] != nullptr) replace(o.strings, got);
            else QvGetOpt::freelist(got);
            o.haveA = true;
            break;
        }
        }
    }
    // q and N are missing from this set: they modify an operation and are no request by
    // themselves.
    if (seen.find_first_of("acdfhirst") == std::string::npos) shortUsageExit(255);
}

// -1 means that the flags name no operation. In stanza mode -f counts only together with -a, where
// it changes the result from R_CONFIG_STANZA_A to R_CONFIG_STANZA_F.
int chooseOperation(const ConfigOptions& o) {
    if (!o.stanzaMode) {
        if (o.initialise) return R_CONFIG_I;
        if (o.haveD) return R_CONFIG_D;
        if (o.haveC) return R_CONFIG_C;
        return -1;
    }
    if (o.haveR) return R_CONFIG_STANZA_R;
    if (o.haveA) return o.haveF ? R_CONFIG_STANZA_F : R_CONFIG_STANZA_A;
    if (o.haveD) return R_CONFIG_STANZA_D;
    if (o.haveC) return R_CONFIG_STANZA_C;
    return -1;
}

void checkOptions(ConfigOptions& o) {
    int op = o.operation;
    if (o.haveT && op != R_CONFIG_I) shortUsageExit(255);
    // parseOptions accepts -a without words for the sake of -a -f; without -f it is refused here.
    if (op == R_CONFIG_STANZA_A && (o.strings == nullptr || o.strings[0] == nullptr)) shortUsageExit(255);
    if (o.haveF && op != R_CONFIG_STANZA_F && op != R_CONFIG_I) shortUsageExit(255);
    if (o.haveH && op != R_CONFIG_C && op != R_CONFIG_D) shortUsageExit(255);
    // The conversion fills strings for the two -c operations, so the last check below covers them
    // as well.
    if (op == R_CONFIG_C || op == R_CONFIG_STANZA_C) {
        char** converted = strings_convert(o.changes, '=');
        if (converted == nullptr) shortUsageExit(255);
        replace(o.strings, converted);
    }
    if (op == R_CONFIG_STANZA_F && o.strings && o.strings[0] && o.strings[1]) {
        dprintfx(PLAIN_MESSAGE, "the option %s can only accept one parameter.\n", "-a -f");
        shortUsageExit(1);
    }
    if (o.strings && o.strings[0] && o.strings[0][0] == '\0') shortUsageExit(255);
}
