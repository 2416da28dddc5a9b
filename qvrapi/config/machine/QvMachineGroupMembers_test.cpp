// A machine group's members' data on the start daemon information (228):
// which members go, their change bits after, and where a reader puts them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/QvMachine.h"
#include "config/QvMachineGroup.h"
#include "fwork/AllCommands.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"
#include "support/ObjectCoding.h"

namespace {

// A member whose routing the test decides, counting its verifications.
struct Member : QvMachine {
    int routed = 1;
    int verified = 0;
    int enableRoute() override { return routed; }
    int verify_content() override {
        verified++;
        return 1;
    }
};

const int START_DAEMON_INFO = routeWord(QV_XactResd, QV_XactCM, ForwardStartdInfoTransaction);

Bytes groupBytes(QvMachineGroup& group, int route_word) {
    return encoded([&](QvStream& s) {
        s.routeFlag(route_word);
        // A second field after the group shows a reader stays in step.
        int after = 77;
        return group.route(s) == 1 && s.route(after);
    });
}

class MachineGroupMembersTest : public ::testing::Test {
protected:
    MachineGroupMembersTest() {
        group.setName("rack1");
        for (const char* name : {"b.host", "c.host"}) {
            Member* m = new Member;
            m->get_ref("test");
            m->setName(name);
            m->set_cpus(8);
            group.add_member_machine(m);
            members.push_back(m);
        }
    }
    ~MachineGroupMembersTest() override {
        for (Member* m : members) {
            group.remove_member_machine(m);
            m->rel_ref("test");
        }
    }
    bool holds(const Bytes& bytes, const std::string& text) {
        return std::string(bytes.begin(), bytes.end()).find(text) != std::string::npos;
    }

    QvMachineGroup group;
    std::vector<Member*> members;
};

// Only the start daemon information carries members, and only those their
// enableRoute lets through; a member written has its change bits cleared.
TEST_F(MachineGroupMembersTest, MembersGoOnTheStartDaemonInformationOnly) {
    Bytes plain = groupBytes(group, routeWord(QV_XactResd, QV_XactAPI, QueryMachineGroupCmd));
    EXPECT_FALSE(holds(plain, "b.host"));

    members[1]->routed = 0;
    ASSERT_FALSE(members[0]->changeBits().isEmpty());
    Bytes with = groupBytes(group, START_DAEMON_INFO);
    EXPECT_TRUE(holds(with, "b.host"));
    EXPECT_FALSE(holds(with, "c.host"));
    EXPECT_TRUE(members[0]->changeBits().isEmpty());
    EXPECT_FALSE(members[1]->changeBits().isEmpty()) << "not sent, still changed";

    group.setAllMachineChangeBits();
    EXPECT_FALSE(members[0]->changeBits().isEmpty());
}

// A reader puts each member's data where its target says, verifying each;
// without a target, or for a name the target does not take, the data is
// read past and the stream stays in step.
TEST_F(MachineGroupMembersTest, AReaderAppliesWhatItsTargetTakes) {
    Bytes bytes = groupBytes(group, START_DAEMON_INFO);
    struct Case {
        const char* name;
        bool target;
        const char* taken;  // the one name the target takes
        int cpus_b, cpus_c, verified;
    } cases[] = {
        {"no target", false, "", 0, 0, 0},
        {"both taken", true, "*", 8, 8, 2},
        {"one taken", true, "c.host", 0, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Member b, cm;
        b.get_ref("test");
        cm.get_ref("test");
        b.setName("b.host");
        cm.setName("c.host");
        QvMachineGroup read;
        if (c.target) {
            read.memberTarget([&](const string& name) -> QvMachine* {
                Member* m = name == "b.host" ? &b : name == "c.host" ? &cm : nullptr;
                if (m == nullptr || (std::string(c.taken) != "*" && name != c.taken)) return nullptr;
                m->get_ref("target");
                return m;
            });
        }
        DecodeStream stream(bytes);
        ASSERT_EQ(1, read.route(*stream));
        int after = 0;
        ASSERT_EQ(1, (*stream).route(after));
        EXPECT_EQ(77, after);
        EXPECT_STREQ("rack1", read.getName().c_str());
        EXPECT_EQ(c.cpus_b, b.get_cpus());
        EXPECT_EQ(c.cpus_c, cm.get_cpus());
        EXPECT_EQ(c.verified, b.verified + cm.verified);
        EXPECT_EQ(0, read.member_machine_count()) << "a reader's group files no members";
    }
}

}  // namespace
