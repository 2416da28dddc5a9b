#include "VectorText.h"

#include <string>

#include "StatusGlobals.h"
#include "cmdutil/CmdUtil.h"
#include "util/TextFunctions.h"

char* VectorStringToChar3(Vector<string>* texts, int delimit) {
    if (texts == nullptr) return nullptr;
    const size_t LIMIT = 8190;
    const std::string separator = delimit ? "\n" + std::string(22, ' ') : "";
    std::string joined;
    for (int i = 0; i < texts->size(); i++) {
        std::string piece = (i > 0 ? separator : std::string()) + (*texts)[i].c_str();
        if (joined.length() + piece.length() > LIMIT) {
            if (Cmd_Debug) {
                dprintfx(PLAIN_MESSAGE,
                         "Warning: buffer size of 8192 bytes exceeded. The following string will be truncated.\n");
                dprintfx(PLAIN_MESSAGE, "%s\n", joined.c_str());
            }
            break;
        }
        joined += piece;
    }
    return strdupx(joined.c_str());
}
