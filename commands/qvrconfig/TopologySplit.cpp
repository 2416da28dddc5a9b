/*
 * Splits a cluster topology file into stanzas in one pass and sorts them by their lowercased
 * label. Configuration text is collected in memory and appended to its file at the end, while each
 * regions stanza is appended to the administration file as it is met. The line that ends one
 * stanza's body is the label of the next, so the reading loops share one line buffer and one
 * end-of-file flag.
 */
#include "TopologySplit.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "cmdutil/CmdUtil.h"
#include "util/TextFunctions.h"

namespace {

const char* const FUNCTION = "int gen_tmp_configs(const char*, const char*, const char*)";

bool commentLine(const char* line) {
    while (*line == ' ' || *line == '\t') line++;
    return *line == '#';
}

bool blankLine(const char* line) {
    for (; *line; line++)
        if (!isspace((unsigned char)*line)) return false;
    return true;
}

// The next line without its line end; false at the end of the file.
bool nextLine(FILE* in, std::string& line) {
    line.clear();
    int c;
    while ((c = fgetc(in)) != EOF && c != '\n') line += (char)c;
    // A last line without a line end still counts, because its text is not empty; the call after
    // it gives false.
    return c != EOF || !line.empty();
}

// The label of a label line and the rest after the character that ends it.
void splitLabel(const std::string& line, std::string& label, std::string& rest) {
    size_t at = 0;
    while (at < line.size() && isspace((unsigned char)line[at])) at++;
    // The label takes at least one character, and a ':' or a blank ends it: "QV-Config: A = 1"
    // gives the label "QV-Config" and the rest " A = 1".
    size_t end = at + 1;
    while (end < line.size() && line[end] != ':' && !isspace((unsigned char)line[end])) end++;
    label = line.substr(at, end - at);
    rest = end < line.size() ? line.substr(end + 1) : std::string();
}

std::string lowered(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = (char)tolower((unsigned char)c);
    return out;
}

}  // namespace

int is_label_line(const char* line) {
    if (line == nullptr || commentLine(line) || line[0] == '#' || blankLine(line)) return 0;
    return strchr(line, ':') != nullptr ? 1 : 0;
}

int gen_tmp_configs(const char* topology, const char* config, const char* admin) {
    FILE* in = fopen(topology, "r");
    if (in == nullptr) return 0;
    std::string configText, line, label, rest;
    int count = 0;
    bool have = nextLine(in, line);
    while (have && !is_label_line(line.c_str())) have = nextLine(in, line);
    while (have) {
        splitLabel(line, label, rest);
        std::string kind = lowered(label);
        // The loop stops with the next label still in line, or with have false at the end of the
        // file; the outer loop goes on from exactly that state.
        std::string body;
        while ((have = nextLine(in, line)) && !is_label_line(line.c_str())) body += line + "\n";
        if (kind == "qv-config" || kind == "qv-setup") {
            configText += "# Automatically generated from stanza " + label + " of file " + topology + ".\n";
            configText += "# " + label + ":\n";
            if (!rest.empty()) configText += rest + "\n";
            configText += body;
            // A qv-setup stanza adds its text but not to the count, so a file with nothing else
            // gives 0.
            if (kind == "qv-config") count++;
        } else if (kind == "qv-regions") {
            // Append mode lets several regions stanzas gather in one file.
            FILE* out = fopen(admin, "a");
            if (out == nullptr) {
                dprintfx(USER_MESSAGE, 1, 55, "%1$s: 2512-409 unable to create file %2$s.\n", FUNCTION, admin);
                fclose(in);
                return count;
            }
            fprintf(out, "\n# Automatically generated from stanza %s of file %s.\n", label.c_str(), topology);
            fprintf(out, "%s: ", label.c_str());
            if (!rest.empty()) fputs(rest.c_str(), out);
            fputs("\n", out);
            fputs(body.c_str(), out);
            fclose(out);
            count++;
        }
    }
    fclose(in);
    // One qv-config and one qv-regions stanza give 2 and the line is added; a single stanza gives
    // 1 and no line.
    if (count > 1) configText += std::string("ADMIN_FILE = ") + admin + "\n";
    FILE* out = fopen(config, "a+");
    if (out != nullptr) {
        fputs(configText.c_str(), out);
        fclose(out);
    }
    return count;
}
