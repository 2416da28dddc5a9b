/*
 * Walks the '%' words at the cursor, asks the command's check for each key's code and stores the
 * codes in order. An error only marks the result, so one call can report several bad words.
 */
#include "UserFormatList.h"

#include "CommandGlobals.h"
#include "CommandMessages.h"
#include "util/Dprintf.h"

int GetUserFormatList(char*** cursor, int* codes, int* count, int capacity, CheckUserFormatFunction check) {
    // Only this path sets the count. Otherwise codes go in after the *count already there, so the
    // caller must set it first.
    if (cursor == nullptr || *cursor == nullptr || **cursor == nullptr) {
        *count = 0;
        return -1;
    }
    int result = 0;
    for (char** word = *cursor; *word != nullptr && (*word)[0] == '%'; *cursor = ++word) {
        int code = -1;
        switch (check(*word + 1, codes, *count, &code)) {
        case 0: break;
        case -2:
            dprintfx(USER_MESSAGE, 16, 86,
                     "%1$s: 2512-293 A duplicate category associated with -f or -r option has been specified.\n",
                     MyName);
            result = -1;
            break;
        default:
            dprintfx(USER_MESSAGE, 16, 89,
                     "%1$s: 2512-296 An invalid category associated with -f or -r option has been specified.\n",
                     MyName);
            result = -1;
            break;
        }
        // The list ends at its room: a word past it only fails the list.
        if (*count < capacity) codes[(*count)++] = code;
        else result = -1;
    }
    return result;
}
