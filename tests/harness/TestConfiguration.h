// A private installation's configuration for a cluster of machines played
// on one host: the host map of the test's loopback block, a keyword file, a
// stanza file with one machine stanza per listed machine, and one master
// file per machine (QuivrHostName tells each process which machine it is).
// A process is pointed at its machine with QUIVR_CONFIG=masterFile(name).
// The test owns it; it holds a reference to the block, which must outlive
// it. One thread sets it up and writes; rewriting replaces each file whole
// (written aside, then renamed), so a daemon that rereads never sees half.
#ifndef QV_TESTS_HARNESS_TEST_CONFIGURATION_H
#define QV_TESTS_HARNESS_TEST_CONFIGURATION_H

#include <string>
#include <utility>
#include <vector>

#include "LoopbackBlock.h"

namespace qvharness {

class TestConfiguration {
public:
    // Machines "hostA", "hostB", ... (`machines` of them, at most 26) named
    // in `block` (names it has already keep their addresses); the files go
    // to `directory`, which must exist. Its "log" and "communication"
    // folders are made when missing and are LOG_DIRECTORY and COMM. The
    // master files name the user running the test as QuivrUserid, so its
    // credentials count as the daemons' own.
    TestConfiguration(LoopbackBlock& block, const std::string& directory, int machines = 3);
    TestConfiguration(const TestConfiguration&) = delete;
    TestConfiguration& operator=(const TestConfiguration&) = delete;

    // The machines of the cluster, in order.
    const std::vector<std::string>& machines() const { return machine_names; }
    // Replaces the cluster machine list (the machine stanzas). Each name is
    // added to the block, so the host map knows it either way.
    void setMachines(const std::vector<std::string>& names);

    // A keyword line of the configuration file; a keyword set again takes the
    // new value in place, an empty value removes the line.
    void set(const std::string& keyword, const std::string& value);
    // A keyword line of `machine`'s own configuration file: a machine with
    // lines of its own reads the common file's lines with these in place
    // (its COMM and EXECUTE, say, so several start daemons of the cluster
    // run side by side on one host).
    void setFor(const std::string& machine, const std::string& keyword, const std::string& value);
    // The same for every master file (QuivrConfigShmKey, say).
    void setMaster(const std::string& keyword, const std::string& value);
    // Lines added to the stanza of listed machine `name` after its
    // "type = machine" ("region = r1"); an empty list takes them away.
    void setMachineLines(const std::string& name, const std::vector<std::string>& lines);
    // A stanza after the machine stanzas; `lines` are its body
    // ("type = class", "max_jobs = 4").
    void addStanza(const std::string& name, const std::vector<std::string>& lines);
    // The body of the added stanza `name` replaced (added when there is none).
    void setStanza(const std::string& name, const std::vector<std::string>& lines);
    // Text appended to the configuration file as it stands (a broken line,
    // for a test of a failed read); "" takes it away.
    void setExtraText(const std::string& text) { extra_text = text; }

    // Writes every file. False, with the reason in *why, when one could not
    // be written.
    bool write(std::string* why = nullptr) const;

    // The master file of the process that plays `machine` (any name the
    // block knows or the list names); masterFile() is the first machine's.
    std::string masterFile(const std::string& machine) const;
    std::string masterFile() const;
    std::string configFile() const { return dir + "/Quivr_config"; }
    std::string adminFile() const { return dir + "/Quivr_admin"; }
    std::string hostMapFile() const { return dir + "/hosts"; }
    const std::string& directory() const { return dir; }

    // The text each file gets (for a test's messages).
    std::string configText() const;
    std::string configText(const std::string& machine) const;
    std::string configFile(const std::string& machine) const;
    std::string adminText() const;
    std::string masterText(const std::string& machine) const;

private:
    typedef std::vector<std::pair<std::string, std::string>> Lines;
    static void setLine(Lines& lines, const std::string& keyword, const std::string& value);

    LoopbackBlock& block;
    std::string dir;
    std::vector<std::string> machine_names;
    Lines keywords;
    Lines master_keywords;
    std::vector<std::pair<std::string, std::vector<std::string>>> stanzas;
    std::vector<std::pair<std::string, std::vector<std::string>>> machine_lines;
    std::string extra_text;
    std::vector<std::pair<std::string, Lines>> machine_keywords;
    const Lines* ownLines(const std::string& machine) const;
};

}  // namespace qvharness

#endif
