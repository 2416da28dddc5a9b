/*
 * Checks how a resource is displayed and which parts of a machine record survive a trip through a
 * stream. The display tests compare both the text and the returned marks. The stream test encodes
 * one machine, decodes it into another that already has a resource, and compares resources, CPUs
 * and MCMs, using the helpers below to build CPU sets and flatten the resource list.
 */
#include "config/QvResource.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "config/QvMachine.h"
#include "fwork/QvStream.h"
#include "fwork/RouteDaemon.h"
#include "fwork/RouteWord.h"

namespace {

struct DisplayCase {
    const char* label;
    bool from_startd;
    bool generated;
    const char* text;
    int marks;
};

TEST(QvResourceDisplay, TextAndMarks) {
    const DisplayCase cases[] = {
        {"configured", false, false, "ConsumableMemory(4096,4096)", 0},
        {"total from a start daemon", true, false, "ConsumableMemory+(4096,4096)", QvResource::FROM_STARTD},
        {"made by the framework", false, true, "ConsumableMemory<(4096,4096)", QvResource::GENERATED},
        {"both", true, true, "ConsumableMemory+<(4096,4096)", QvResource::FROM_STARTD | QvResource::GENERATED},
    };
    for (const DisplayCase& c : cases) {
        QvResource resource(string("ConsumableMemory"), 4096, false);
        if (c.from_startd) resource.setChanged();
        if (c.generated) resource.setGenerated();
        // Starting with other text shows that display() replaces its argument instead of appending
        // to it.
        string text("left over");
        EXPECT_EQ(c.marks, resource.display(text, nullptr, 0)) << c.label;
        EXPECT_STREQ(c.text, text.c_str()) << c.label;
    }
}

// An ALL resource is configured as 0 and gets its amounts later through initial(), so the text
// must show 8 and not the configured 0.
TEST(QvResourceDisplay, ReportedTotalShowsInText) {
    QvResource resource(string("ConsumableCpus"), 0, true);
    resource.initial(8);
    resource.setChanged();
    string text;
    EXPECT_EQ(2, resource.display(text, nullptr, 0));
    EXPECT_STREQ("ConsumableCpus+(8,8)", text.c_str());
}

// The set has eight bits, so the numbers must lie between 0 and 7.
BitVector cpus(std::initializer_list<int> numbers) {
    BitVector set(8);
    for (int n : numbers) set.set(n);
    return set;
}

std::string resourceTexts(QvMachine& m) {
    std::string out;
    int cursor;
    QvResourceList& list = m.resourceList();
    // getFirstResource() sets the cursor itself, which is why it is declared without a value.
    for (QvResource* r = list.getFirstResource(cursor); r != nullptr; r = list.getNextResource(cursor)) {
        string text;
        r->display(text, nullptr, 0);
        // Every entry is followed by a space, the last one too, so the expected strings also end
        // in one.
        out += std::string(text.c_str()) + " ";
    }
    return out;
}

// A machine record on a stream: every reader takes the CPUs and MCMs a
// start daemon reported, but only an answer to a command takes the
// resources; a daemon keeps its configuration's.
TEST(QvMachineResourcesCoding, OnlyAnAnswerToACommandTakesTheResources) {
    const struct {
        const char* what;
        int destination;
        const char* resources;
    } cases[] = {
        {"an answer to a command", QV_XactAPI, "ConsumableCpus+(4,4) ConsumableMemory<(1024,1024) "},
        {"a start daemon's report", QV_XactResd, "Own(1,1) "},
    };
    for (const auto& c : cases) {
        QvMachine sent;
        sent.setName("node1");
        // One resource is marked changed and the other generated, so the expected "+" and "<"
        // prove that the marks travel along with the amounts.
        QvResource* cpu_resource = new QvResource(string("ConsumableCpus"), 4, false);
        cpu_resource->setChanged();
        sent.resourceList().entries().append(cpu_resource);
        QvResource* memory = new QvResource(string("ConsumableMemory"), 1024, false);
        memory->setGenerated();
        sent.resourceList().entries().append(memory);
        sent.cpuManager().set(cpus({0, 1, 2, 3}), cpus({2, 3}));
        sent.mcmManager().add(new QvMcm(0, cpus({0, 1}), cpus({1})));
        sent.mcmManager().add(new QvMcm(1, cpus({2, 3}), cpus({})));

        // Only the destination differs between the cases. The same word is set on both streams, so
        // that reader and writer agree on which fields the record contains.
        unsigned word = routeWord(QV_XactResd, c.destination, 0);
        // Starts empty; the encoding stream supplies the buffer, which outlives the stream and is
        // released with free() after decoding.
        datum data{nullptr, 0};
        {
            QvStream out(&data, XDR_ENCODE);
            out.routeFlag(word);
            ASSERT_EQ(1, sent.route(out)) << c.what;
            ASSERT_EQ(1, out.close());
        }
        QvMachine got;
        got.setName("node1");
        // An entry the sender lacks tells the two outcomes apart: an answer to a command replaces
        // it, while a daemon's report leaves it as the only one.
        got.resourceList().entries().append(new QvResource(string("Own"), 1, false));
        {
            QvStream in(&data, XDR_DECODE);
            in.routeFlag(word);
            // Decoding into an existing object needs a pointer that already refers to it.
            Element* into = &got;
            EXPECT_EQ(1, Element::route_decode(in, into)) << c.what;
        }
        free(data.dptr);
        EXPECT_EQ(c.resources, resourceTexts(got)) << c.what;
        // The available CPUs print first and the whole set second, the reverse of the order in
        // which set() took them.
        EXPECT_STREQ("(<2-3>,<0-3>)", string(got.cpuManager()).c_str()) << c.what;
        std::string mcms;
        int cursor;
        string line;
        for (QvMcm* m = got.mcmManager().getFirstMCM(cursor); m != nullptr; m = got.mcmManager().getNextMCM(cursor))
            mcms += m->to_string(line, 1).c_str();
        // The second MCM was sent with no available CPUs, so an empty set must also survive and
        // print as "<>".
        EXPECT_EQ("MCM0: Cpus <0-1> Available <1>\nMCM1: Cpus <2-3> Available <>\n", mcms) << c.what;
    }
}

}  // namespace
