#include "UserFormatList.h"

#include "CommandGlobals.h"
#include "CommandMessages.h"

int GetUserFormatList(char*** cursor, int* codes, int* count, int capacity, CheckUserFormatFn check) {
    *count = 0;
    if (*cursor == nullptr || **cursor == nullptr) return -1;
    int result = 0;
    for (; **cursor != nullptr && (**cursor)[0] == '%'; (*cursor)++) {
        // No code is ever stored past the list.
        if (*count >= capacity) return -1;
        int code = -1;
        int verdict = check(**cursor + 1, codes, *count, &code);
        if (verdict == -1) {
            dprintfx(USER_MESSAGE, 16, 89,
                     "%1$s: 2512-296 An invalid category associated with -f or -r option has been specified.\n",
                     MyName);
            result = -1;
        } else if (verdict == -2) {
            dprintfx(USER_MESSAGE, 16, 86,
                     "%1$s: 2512-293 A duplicate category associated with -f or -r option has been specified.\n",
                     MyName);
            result = -1;
        }
        codes[(*count)++] = code;
    }
    return result;
}
