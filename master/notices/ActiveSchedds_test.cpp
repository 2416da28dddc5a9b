// The active job-queue daemon host list of a master built in the test
// process, without a configuration: the rotation as a table, the answer to
// 15 as the stream carries it, the references the list holds, and askers
// racing a list that is replaced meanwhile; and the notices' version latch
// released from many threads (these run under ThreadSanitizer too).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ActiveSchedds.h"
#include "Master.h"
#include "VersionLatch.h"
#include "config/QvMachine.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "fwork/Vector.h"
#include "sdo/Element.h"

namespace {

Master& master() {
    static Master* the = new Master();
    return *the;
}

QvMachine* host(const std::string& name) {
    return dynamic_cast<QvMachine*>(Machine::get_machine(name.c_str()));
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The list of `names`, each with the reference the list then holds; the
// public ones are those of `public_names`.
void setList(const std::string& names, const std::string& public_names) {
    std::vector<std::string> pub = words(public_names);
    SimpleVector<QvMachine*> list(0, 5);
    for (const std::string& n : words(names)) {
        QvMachine* m = host(n);
        ASSERT_NE(nullptr, m);
        m->set_schedd_public(std::find(pub.begin(), pub.end(), n) != pub.end() ? 1 : 0);
        Machine* held = Machine::find_machine(n.c_str(), 1);
        ASSERT_EQ(m, held);
        list.insert(m);
    }
    master().setActiveSchedds(list);
}

std::string joined(Vector<string>* names) {
    std::string text;
    for (int i = 0; i < names->size(); i++) text += (i ? " " : "") + std::string((*names)[i].c_str());
    delete names;
    return text;
}

struct RotationCase {
    const char* name;
    const char* hosts;
    const char* public_hosts;
    int cursor;
    std::vector<const char* > answers;  // one per request, in order
    int cursor_after;
};

class RotationTest : public ::testing::TestWithParam<RotationCase> {};

TEST_P(RotationTest, EachRequestStartsOnePublicHostFurther) {
    const RotationCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(setList(c.hosts, c.public_hosts));
    master().active_schedd_cursor = c.cursor;
    for (size_t i = 0; i < c.answers.size(); i++)
        EXPECT_EQ(c.answers[i], joined(master().getActivePublicSchedds())) << "request " << i + 1;
    EXPECT_EQ(c.cursor_after, master().active_schedd_cursor.load());
    // Every host, public or not, in the order given.
    EXPECT_EQ(c.hosts, joined(master().getActiveSchedds()));
}

INSTANTIATE_TEST_SUITE_P(
    Rotations, RotationTest,
    ::testing::Values(
        RotationCase{"AllPublicFromTheStart", "schedA schedB schedC", "schedA schedB schedC", -1,
                     {"schedA schedB schedC", "schedB schedC schedA", "schedC schedA schedB", "schedA schedB schedC"},
                     0},
        RotationCase{"AHostNotPublicIsSkipped", "schedA schedB schedC", "schedA schedC", 0, {"schedC schedA"}, 2},
        RotationCase{"NonePublic", "schedA schedB schedC", "", 1, {"", ""}, -1},
        // A cursor left past the end of a list that shrank starts again.
        RotationCase{"ACursorPastAShorterList", "schedA schedB", "schedA schedB", 2, {"schedA schedB"}, 0}),
    [](const ::testing::TestParamInfo<RotationCase>& info) { return std::string(info.param.name); });

// The answer to 15: one array of the public hosts' names, one host further
// each time; nothing of the request is read.
TEST(ScheddListAnswerTest, OneArrayOfThePublicHostsInTurn) {
    ASSERT_NO_FATAL_FAILURE(setList("schedA schedB schedC", "schedA schedC"));
    master().active_schedd_cursor = -1;
    for (const char* expected : {"schedA schedC", "schedC schedA"}) {
        datum data = {nullptr, 0};
        {
            QvStream out(&data, XDR_ENCODE);
            GetScheddListInboundTransaction answer(out, Machine::get_machine("schedB"));
            answer.do_command();
            EXPECT_NE(0, answer.getStatus());
            ASSERT_EQ(1, out.close());
        }
        std::string got;
        {
            QvStream in(&data, XDR_DECODE);
            Element* array = nullptr;
            ASSERT_TRUE(Element::route_decode(in, array));
            ASSERT_NE(nullptr, array);
            EXPECT_EQ(QV_ArrayType, array->type());
            Vector<Element*> members(0, 5);
            array->to_vector(members);
            for (int i = 0; i < members.size(); i++) {
                string name;
                members[i]->to_string(name);
                got += (i ? " " : "") + std::string(name.c_str());
            }
            Element::discard(array);
        }
        free(data.dptr);
        EXPECT_EQ(expected, got);
    }
}

// The list holds one reference on each host and gives it back when it is
// replaced.
TEST(ScheddListReferencesTest, AReplacedListGivesItsReferencesBack) {
    ASSERT_NO_FATAL_FAILURE(setList("", ""));
    Machine* a = Machine::get_machine("schedA");
    int before = a->display_ref();
    ASSERT_NO_FATAL_FAILURE(setList("schedA schedB", "schedA"));
    EXPECT_EQ(before + 1, a->display_ref());
    ASSERT_NO_FATAL_FAILURE(setList("schedB", "schedB"));
    EXPECT_EQ(before, a->display_ref());
}

// The interval doubles from 5 s to ten minutes and stays there.
TEST(ScheddHostIntervalTest, DoublesUpToTenMinutes) {
    std::vector<int> got;
    for (int ms = 5000; got.size() < 10; ms = nextScheddHostInterval(ms)) got.push_back(ms);
    EXPECT_EQ((std::vector<int>{5000, 10000, 20000, 40000, 80000, 160000, 320000, 600000, 600000, 600000}), got);
}

// Sixteen askers while the list goes from three hosts to one and back:
// every answer is a rotation of the list in force, never a host past its
// end.
TEST(ScheddListRaceTest, EveryAnswerIsARotationOfTheListInForce) {
    ASSERT_NO_FATAL_FAILURE(setList("schedA schedB schedC", "schedA schedB schedC"));
    const std::vector<std::string> allowed = {"schedA schedB schedC", "schedB schedC schedA", "schedC schedA schedB",
                                              "schedA"};
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread replacer([&] {
        for (int i = 0; i < 400 && !stop.load(); i++) {
            SimpleVector<QvMachine*> list(0, 5);
            for (const char* n : i % 2 ? std::vector<const char*>{"schedA", "schedB", "schedC"}
                                       : std::vector<const char*>{"schedA"}) {
                Machine::find_machine(n, 1);
                list.insert(host(n));
            }
            master().setActiveSchedds(list);
        }
    });
    std::vector<std::thread> askers;
    std::vector<std::string> first_wrong(16);
    for (int t = 0; t < 16; t++)
        askers.emplace_back([&, t] {
            for (int i = 0; i < 300; i++) {
                std::string answer = joined(master().getActivePublicSchedds());
                if (std::find(allowed.begin(), allowed.end(), answer) == allowed.end()) {
                    if (first_wrong[t].empty()) first_wrong[t] = answer.empty() ? "(empty)" : answer;
                    wrong++;
                }
            }
        });
    for (std::thread& a : askers) a.join();
    stop = true;
    replacer.join();
    std::string seen;
    for (const std::string& w : first_wrong) seen += w.empty() ? "" : "[" + w + "] ";
    EXPECT_EQ(0, wrong.load()) << seen;
}

// The sender's wait ends after the last of the notices' releases, and a
// sender that does not wait leaves the latch to the last notice.
TEST(VersionLatchThreadsTest, TheLastHolderFreesIt) {
    for (bool waits : {true, false}) {
        VersionLatch* latch = new VersionLatch(8, "test_latch");
        std::atomic<int> gone{0};
        std::atomic<int> gone_at_wake{-1};
        std::thread sender([&] {
            if (!waits) {
                latch->release();
                return;
            }
            latch->waitAndRelease();
            gone_at_wake = gone.load();
        });
        std::vector<std::thread> notices;
        for (int i = 0; i < 8; i++)
            notices.emplace_back([&] {
                gone++;
                latch->noticeGone();
            });
        for (std::thread& n : notices) n.join();
        sender.join();
        if (waits) {
            EXPECT_EQ(8, gone_at_wake.load());
        }
    }
}

}  // namespace
