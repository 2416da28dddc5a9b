// qv_recording_master: the master program of qvrctl's tests. It appends its
// argument vector to the journal QV_RECORDING_MASTER_JOURNAL names (one
// "arg <word>" line per argument, then "--"); with -E it prints a version
// listing, with -c a verdict on the configuration, and it ends 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

int main(int argc, char** argv) {
    if (const char* journal = getenv("QV_RECORDING_MASTER_JOURNAL")) {
        std::ofstream out(journal, std::ios::app);
        for (int i = 1; i < argc; i++) out << "arg " << argv[i] << "\n";
        out << "--\n";
    }
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-E") == 0) printf("Quivr_master version listing: recording master 0.1\n");
        if (strcmp(argv[i], "-c") == 0) printf("Quivr_master configuration check: the configuration is valid\n");
    }
    return 0;
}
