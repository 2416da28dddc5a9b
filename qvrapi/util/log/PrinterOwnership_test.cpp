// Its own program: it replaces the global operator delete (or asks the
// address sanitizer) to see that a printer object frees the message it was
// handed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "support/DefaultCapture.h"
#include "util/Dprintf.h"
#include "util/LogFile.h"
#include "util/PrinterToStderr.h"
#include "util/PrinterToStdout.h"

#if defined(__SANITIZE_ADDRESS__)
// Under the address sanitizer freed memory is poisoned while it waits in
// quarantine; its allocator must keep its own operator delete.
#include <sanitizer/asan_interface.h>
namespace {
void* watched = nullptr;
bool wasFreed(void* p) { return __asan_address_is_poisoned(p) != 0; }
}  // namespace
#else
namespace {
void* watched = nullptr;
bool watchedFreed = false;
void noteFree(void* p) {
    if (p && p == watched) watchedFreed = true;
}
bool wasFreed(void*) { return watchedFreed; }
}  // namespace

// The library's operator new takes its memory from malloc.
void operator delete(void* p) noexcept {
    noteFree(p);
    free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    noteFree(p);
    free(p);
}
#endif

namespace {

class StreamObj : public PrinterToFile {
public:
    explicit StreamObj(FILE* stream) : PrinterToFile(stream, "stream", 0) {}
    int open(char*) override { return 0; }
};

// Hands one new message to `obj` and tells whether obj freed it.
bool freesItsMessage(PrinterObj& obj, int* written = nullptr) {
    string* msg = new string("a message for the printer\n");
    watched = msg;
#if !defined(__SANITIZE_ADDRESS__)
    watchedFreed = false;
#endif
    int n = obj.dprintfx(msg);
    bool freed = wasFreed(msg);
    watched = nullptr;
    if (written) *written = n;
    return freed;
}

TEST(PrinterOwnershipTest, EveryFilePrinterDeletesTheMessageItIsGiven) {
    FILE* stream = tmpfile();
    ASSERT_NE(stream, nullptr);
    StreamObj toStream(stream);
    StreamObj noStream(nullptr);  // nothing written, still freed
    PrinterToStdout out;
    PrinterToStderr err;
    char pattern[] = "/tmp/qv_owned_XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    LogFile log(pattern, 10, 1);  // rotates on the second message
    ASSERT_EQ(log.open(nullptr), 0);

    struct Case {
        PrinterObj* obj;
        int written;
    } cases[] = {{&toStream, 26}, {&noStream, -1}, {&out, 26}, {&err, 26}, {&log, 26}, {&log, 26}};
    for (const Case& c : cases) {
        int written = 0;
        EXPECT_TRUE(freesItsMessage(*c.obj, &written)) << c.obj->getName();
        EXPECT_EQ(written, c.written) << c.obj->getName();
    }
    fclose(stream);
    unlink(pattern);
    unlink((std::string(pattern) + ".old").c_str());
}

// A printer object held by a printer goes with the printer's last reference.
TEST(PrinterOwnershipTest, LastPrinterReferenceDeletesItsObject) {
    bool gone = false;
    QvPrinter* printer = new QvPrinter(new CaptureObj(&gone), D_ALWAYS);
    EXPECT_EQ(printer->get_ref(), 1);
    EXPECT_EQ(printer->get_ref(), 2);
    EXPECT_EQ(printer->rel_ref(), 1);
    EXPECT_FALSE(gone);
    EXPECT_EQ(printer->rel_ref(), 0);
    EXPECT_TRUE(gone);
}

}  // namespace
