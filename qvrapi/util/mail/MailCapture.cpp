// The mail program of the mail tests: stores each mail it is given as a file
// in the directory named by QV_MAIL_CAPTURE_DIR. The file holds one line
// "arg <text>" per argument (argument 0 included), a line "--", then the
// message as read from standard input. It is written under a temporary name
// and renamed, so a test never reads half a mail. QV_MAIL_CAPTURE_MODE
// changes the behaviour: "hang" sleeps without reading, "fail" stores the
// mail, complains on standard error and exits 75.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
    const char* dir = getenv("QV_MAIL_CAPTURE_DIR");
    const char* mode = getenv("QV_MAIL_CAPTURE_MODE");
    if (!mode) mode = "";
    if (!dir) {
        fprintf(stderr, "capture: QV_MAIL_CAPTURE_DIR is not set\n");
        return 78;
    }
    if (strcmp(mode, "hang") == 0) {
        for (;;) pause();
    }
    std::string text;
    for (int i = 0; i < argc; ++i) text += std::string("arg ") + argv[i] + "\n";
    text += "--\n";
    char buf[4096];
    ssize_t n;
    while ((n = read(0, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));

    std::string name = std::string(dir) + "/mail." + std::to_string(getpid());
    std::string temporary = std::string(dir) + "/.part." + std::to_string(getpid());
    FILE* f = fopen(temporary.c_str(), "w");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0 ||
        rename(temporary.c_str(), name.c_str()) != 0) {
        perror("capture");
        return 74;
    }
    if (strcmp(mode, "fail") == 0) {
        fprintf(stderr, "capture: failing on purpose\n");
        return 75;
    }
    return 0;
}
