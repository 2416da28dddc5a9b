/*
 * Plain functions that find the master file and fetch one keyword's raw text from a given file,
 * returning null on failure.
 */
#include "config/MasterFileLookup.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/ConfigFileParser.h"
#include "config/ConfigSourceFile.h"
#include "config/ConfigValue.h"
#include "config/InstallationEnvironment.h"

const char* get_quivr_cfg() {
    // Static so that the returned pointer outlives the call; the next call overwrites the text.
    static string path;
    path = InstallationEnvironment().masterConfigPath();
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? path.c_str() : nullptr;
}

char* get_config_value(const char* path, const char* keyword, int) {
    if (path == nullptr || keyword == nullptr) return nullptr;
    string text, errors;
    ConfigSourceFile file;
    if (ConfigSourceFile::read(path, text, file, errors) != 0) return nullptr;
    std::vector<KeywordLine> lines;
    // A faulty line elsewhere does not hide the keyword's own line.
    ConfigFileParser::parseKeywordFile(text.c_str(), path, lines, errors);
    string wanted = canonicalKeyword(keyword);
    const KeywordLine* found = nullptr;
    // No break, so the last line with the keyword wins.
    for (const KeywordLine& line : lines)
        if (line.keyword == wanted) found = &line;
    // The caller owns the copy and must free() it.
    return found ? strdup(found->raw.c_str()) : nullptr;
}
