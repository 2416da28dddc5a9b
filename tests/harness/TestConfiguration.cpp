/*
 * Keeps a played cluster's settings as ordered lists and turns them into text only when asked, so
 * a change reaches the files with the next write. A machine with keyword lines of its own gets a
 * separate configuration file, made of the common lines with its own laid over them, and its
 * master file points there. The other machines share the common file. Keyword lines of all three
 * sorts go through one routine that replaces, adds or removes them.
 */
#include "TestConfiguration.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "WholeFile.h"

namespace qvharness {

namespace {

// Goes by the effective user; a user id without an account entry is given as its number in
// decimal.
std::string userName() {
    struct passwd* entry = getpwuid(geteuid());
    return entry ? entry->pw_name : std::to_string(geteuid());
}

// Empty when the group id has no entry; the constructor then writes no QuivrGroupid line.
std::string groupName() {
    struct group* entry = getgrgid(getegid());
    return entry ? entry->gr_name : std::string();
}

}  // namespace

TestConfiguration::TestConfiguration(LoopbackBlock& block, const std::string& directory,
                                     int machines)
    : block(block), dir(directory) {
    // The suffix is a single capital letter, so the names end at hostZ; 3 gives hostA, hostB and
    // hostC.
    if (machines > 26) machines = 26;
    std::vector<std::string> names;
    for (int i = 0; i < machines; i++) names.push_back(std::string("host") + char('A' + i));
    setMachines(names);
    // The result is not looked at, so folders that exist already are kept.
    for (const char* sub : {"log", "communication"}) mkdir((dir + "/" + sub).c_str(), 0755);
    set("ADMIN_FILE", "Quivr_admin");
    set("HOST_MAP_FILE", "hosts");
    set("LOG_DIRECTORY", dir + "/log");
    set("COMM", dir + "/communication");
    set("MACHINE_AUTHENTICATE", "true");
    setMaster("QuivrConfig", "Quivr_config");
    setMaster("QuivrDB", "none");
    setMaster("QuivrUserid", userName());
    std::string group = groupName();
    if (!group.empty()) setMaster("QuivrGroupid", group);
}

// Names dropped from the list are not taken out of the block, so write() still makes master files
// for those in its host map.
void TestConfiguration::setMachines(const std::vector<std::string>& names) {
    machine_names = names;
    for (const std::string& name : names) block.addHost(name);
}

// Keywords compare without regard to case, and the first spelling and position stay: "comm" set
// after "COMM" changes the value of the COMM line. An empty value removes the line, or does
// nothing when there is none.
void TestConfiguration::setLine(Lines& lines, const std::string& keyword,
                                const std::string& value) {
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        if (strcasecmp(it->first.c_str(), keyword.c_str()) != 0) continue;
        // The erase invalidates the iterator; the return below ends the loop before it is used
        // again.
        if (value.empty()) lines.erase(it);
        else it->second = value;
        return;
    }
    if (!value.empty()) lines.emplace_back(keyword, value);
}

void TestConfiguration::set(const std::string& keyword, const std::string& value) {
    setLine(keywords, keyword, value);
}

// Machine names must match exactly, unlike keywords. The machine's entry is made even for an empty
// value and stays when its last line goes, so from the first call on it has its own configuration
// file.
void TestConfiguration::setFor(const std::string& machine, const std::string& keyword,
                               const std::string& value) {
    for (auto& own : machine_keywords)
        if (own.first == machine) {
            setLine(own.second, keyword, value);
            return;
        }
    machine_keywords.emplace_back(machine, Lines());
    setLine(machine_keywords.back().second, keyword, value);
}

// Null means the machine uses the common file. The pointer leads into the vector, so a later
// setFor() that adds a machine can invalidate it.
const TestConfiguration::Lines* TestConfiguration::ownLines(const std::string& machine) const {
    for (const auto& own : machine_keywords)
        if (own.first == machine) return &own.second;
    return nullptr;
}

std::string TestConfiguration::configFile(const std::string& machine) const {
    return ownLines(machine) != nullptr ? dir + "/Quivr_config." + machine : configFile();
}

std::string TestConfiguration::configText(const std::string& machine) const {
    const Lines* own = ownLines(machine);
    if (own == nullptr) return configText();
    Lines lines = keywords;
    // Works on a copy, so the common lines stay unchanged. An own COMM takes the place of the
    // common COMM, and a keyword the common lines lack goes to the end. Own lines never hold an
    // empty value, so a machine can override a common line but not remove it.
    for (const auto& line : *own) setLine(lines, line.first, line.second);
    std::string text = "# A private test installation on loopback, as " + machine + " sees it.\n";
    for (const auto& line : lines) text += line.first + " = " + line.second + "\n";
    return text + extra_text;
}

void TestConfiguration::setMaster(const std::string& keyword, const std::string& value) {
    setLine(master_keywords, keyword, value);
}

void TestConfiguration::addStanza(const std::string& name, const std::vector<std::string>& lines) {
    stanzas.emplace_back(name, lines);
}

// Replaces the first stanza of that name only; addStanza() does not check for repeats.
void TestConfiguration::setStanza(const std::string& name, const std::vector<std::string>& lines) {
    for (auto& stanza : stanzas)
        if (stanza.first == name) {
            stanza.second = lines;
            return;
        }
    addStanza(name, lines);
}

std::string TestConfiguration::configText() const {
    std::string text = "# A private test installation on loopback.\n";
    for (const auto& line : keywords) text += line.first + " = " + line.second + "\n";
    return text + extra_text;
}

// Follows the machine list's order, then the order in which stanzas were added. Extra lines kept
// for a name that is not on the list are left out until it is listed.
std::string TestConfiguration::adminText() const {
    std::string text = "default:\n    type = machine\n\n";
    for (const std::string& name : machine_names) {
        text += name + ":\n    type = machine\n";
        for (const auto& more : machine_lines)
            if (more.first == name)
                for (const std::string& line : more.second) text += "    " + line + "\n";
        text += "\n";
    }
    for (const auto& stanza : stanzas) {
        text += stanza.first + ":\n";
        for (const std::string& line : stanza.second) text += "    " + line + "\n";
        text += "\n";
    }
    return text;
}

void TestConfiguration::setMachineLines(const std::string& name, const std::vector<std::string>& lines) {
    for (auto& more : machine_lines)
        if (more.first == name) {
            more.second = lines;
            return;
        }
    machine_lines.emplace_back(name, lines);
}

// For a machine with lines of its own, the QuivrConfig value is swapped for the path of its file,
// whatever value was set; the stored line is not changed.
std::string TestConfiguration::masterText(const std::string& machine) const {
    std::string text;
    for (const auto& line : master_keywords)
        text += line.first + " = " +
                (ownLines(machine) != nullptr && line.first == "QuivrConfig" ? configFile(machine) : line.second) +
                "\n";
    return text + "QuivrHostName = " + machine + "\n";
}

std::string TestConfiguration::masterFile(const std::string& machine) const {
    return dir + "/Quivr.cfg." + machine;
}

// An empty machine list falls back to hostA's path, whether or not such a file is written.
std::string TestConfiguration::masterFile() const {
    return masterFile(machine_names.empty() ? std::string("hostA") : machine_names[0]);
}

// Stops at the first file that fails; the files written before it keep their new contents.
bool TestConfiguration::write(std::string* why) const {
    if (!writeWhole(hostMapFile(), block.hostMapText(), why)) return false;
    if (!writeWhole(adminFile(), adminText(), why)) return false;
    if (!writeWhole(configFile(), configText(), why)) return false;
    // A master file for every host of the block: a peer off the machine list
    // can be started as a process too.
    std::vector<std::string> names = machine_names;
    std::string map = block.hostMapText();
    // Takes the host map line by line, also a last line without a newline. The name is what
    // follows the first run of blanks, up to the line's end; empty lines, comments and lines
    // without a blank are skipped.
    for (size_t at = 0; at < map.size();) {
        size_t end = map.find('\n', at);
        if (end == std::string::npos) end = map.size();
        std::string line = map.substr(at, end - at);
        at = end + 1;
        size_t blank = line.find_first_of(" \t");
        if (line.empty() || line[0] == '#' || blank == std::string::npos) continue;
        std::string name = line.substr(line.find_first_not_of(" \t", blank));
        bool known = false;
        // Listed machines are in the host map too, so this check keeps each from being written
        // twice.
        for (const std::string& have : names) known = known || have == name;
        if (!known) names.push_back(name);
    }
    for (const std::string& name : names)
        if (!writeWhole(masterFile(name), masterText(name), why)) return false;
    for (const auto& own : machine_keywords)
        if (!writeWhole(configFile(own.first), configText(own.first), why)) return false;
    return true;
}

}  // namespace qvharness
