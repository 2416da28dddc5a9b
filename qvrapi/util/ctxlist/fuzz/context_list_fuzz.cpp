// Decodes arbitrary bytes as a context list and as an attributed set. The
// first byte chooses the reader (list or set, standard or fast coding, the
// refresh mode the stream starts with) and the second the peer version;
// the rest is the body of one record. Whatever the bytes, the reader must
// fail or succeed without crashing or leaking, and what it holds must
// encode again.
#include "support/FuzzRecord.h"
#include "TestItem.h"
#include "util/AttributedSetX.h"
#include "util/ContextList.h"
#include "util/Printer.h"

std::atomic<int> TestItem::live{0};

namespace {

const int versions[] = {-1, 99, 150, 200, 230};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Printer::setDefPrinter(nullptr);
    TestItem::install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1 << 20)) return 0;
    FuzzRecord record(data + 2, size - 2);
    // A fresh registry each run: decoding in place may rename its item.
    int live = TestItem::live;
    FakeRegistry::add("a", 1);
    {
        QvStream in(record.data(), XDR_DECODE);
        in.peerVersion(versions[data[1] % 5]);
        in.refreshRoute((data[0] >> 3) % 3);
        bool fast = data[0] & 1;
        if (data[0] & 2) {
            AttributedSetX<TestItem, TestItem, FakeRegistry> set;
            if (data[0] & 4) set.locate = 0;
            if (fast ? set.routeFastPath(in) : set.route(in)) encodeAgain(set, fast);
        } else if (data[0] & 4) {
            ContextList<TestItem, FakeRegistry> list;
            list.notOwner();  // the registry's item: borrowed, never deleted
            ContextList<TestItem, FakeRegistry>::cursor_t c = nullptr;
            list.insert_last(FakeRegistry::items()["a"], c);
            if (fast ? list.routeFastPath(in) : list.route(in)) encodeAgain(list, fast);
        } else {
            ContextList<TestItem> list;
            ContextList<TestItem>::cursor_t c = nullptr;
            list.insert_last(new TestItem("a", 2), c);
            if (fast ? list.routeFastPath(in) : list.route(in)) encodeAgain(list, fast);
        }
    }
    FakeRegistry::clear();
    // Everything decoded is gone, and the registry's item with it.
    if (TestItem::live != live) abort();
    return 0;
}
