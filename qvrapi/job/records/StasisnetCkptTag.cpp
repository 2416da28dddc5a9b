/*
 * Reads a decimal number from a file in the given directory, answering 1 when it is unreadable,
 * empty or not numeric.
 */
#include "job/StasisnetCkptTag.h"

#include <fcntl.h>
#include <stdlib.h>

#include <string>

#include "thread/Env.h"
#include "util/StoreFiles.h"

const char* const STASISNET_CKPT_TAG_FILE = "ckpt_tag";

int getStasisnetCkptTag(string& dir) {
    std::string path = std::string(dir.c_str()) + "/" + STASISNET_CKPT_TAG_FILE;
    StoreFiles* files = Env::current().files();
    int fd = files->open(path.c_str(), O_RDONLY, 0);
    if (fd < 0) return 1;
    char text[32] = {0};
    ssize_t n = files->pread(fd, text, sizeof text - 1, 0);
    files->close(fd);
    if (n <= 0) return 1;
    text[n] = '\0';
    char* end = nullptr;
    long tag = strtol(text, &end, 10);
    // strtol leaves end at text when it finds no digits; "12\n" gives 12.
    return end == text ? 1 : (int)tag;
}
