// The type and field-id tables: numbers the peers agree on, their names,
// and what an unknown number gives; the search of a record's field table.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sdo/FieldTable.h"
#include "sdo/QvSpecification.h"
#include "sdo/QvType.h"

TEST(TypeTableTest, NamesOfKnownAndUnknownTypes) {
    struct Case {
        int type;
        const char* name;
    } cases[] = {
        {0, "Adapter"},        {2, "Class"},        {3, "Cluster"},         {5, "Group"},
        {6, "Machine"},        {9, "User"},         {17, "Context"},        {18, "Credential"},
        {29, "Integer"},       {30, "Job"},         {43, "QueryParms"},     {50, "Step"},
        {55, "String"},        {76, "WmClusterAttribute"}, {100, "Reservation"},
        {117, "MCluster"},     {149, "JobStartOrder"}, {150, "HierJobCmd"}, {151, "HierMasterPort"},
        {176, "MachineGroup"}, {186, "SchedulerRegistration"}, {205, "JobKeySet"},
        {206, "ResourceManagerUpdateAdapterEvent"}, {216, "MigrateUpdate"}, {220, "Max"},
        // Gaps, the unnamed numbers of the peers' classes, and outside the range.
        {1, QV_UNKNOWN_TYPE_NAME},   {199, QV_UNKNOWN_TYPE_NAME}, {202, QV_UNKNOWN_TYPE_NAME},
        {221, QV_UNKNOWN_TYPE_NAME}, {-1, QV_UNKNOWN_TYPE_NAME},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.name, type_to_string(c.type)) << c.type;
    EXPECT_EQ(6, QV_MachineType);
    EXPECT_EQ(220, QV_MaxType);
    EXPECT_EQ(215, QV_MigrateParmsType);
}

TEST(SpecificationTableTest, NamesOfKnownAndUnknownIds) {
    struct Case {
        int id;
        const char* name;
    } cases[] = {
        {0, "QV_EndOfContext"},
        {2003, "QV_VarAttributedListLocate"},
        {3001, "QV_VarCmdParmsCmd"},
        {5001, "QV_VarContextListItems"},
        {5004, "QV_VarContextListLocate"},
        {22019, "QV_VarJobClusterInfo"},
        {25000, "QV_QvMachineORIGIN"},
        {25091, "QV_VarStartdState"},
        {40121, "QV_VarStepClusters"},
        {41505, "QV_VarWmClusterDispatchTime"},
        {74001, "QV_VarCmdParmsRemoteCmdParms"},
        {108001, "QV_VarFairShareHashtableName"},
        {111006, "QV_VarOldestQvVersion"},
        {145018, "QV_VarResourceManagerEventTypeMAX"},
        {150002, "QV_VarJobKeySet_job_key_range_start"},
        {156011, "QV_VarMigrateUpdateSendingProcess"},
        {5006, QV_UNKNOWN_SPECIFICATION_NAME},
        {-5, QV_UNKNOWN_SPECIFICATION_NAME},
        {990001, QV_UNKNOWN_SPECIFICATION_NAME},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.name, specification_name(c.id)) << c.id;
}

// A machine field owns bit id - 1 - origin of the machine's change bits.
TEST(SpecificationTableTest, MachineFieldsSitWhereTheirChangeBitsSay) {
    EXPECT_EQ(5, QV_VarArchitecture - 1 - QV_QvMachineORIGIN);
    EXPECT_EQ(90, QV_VarStartdState - 1 - QV_QvMachineORIGIN);
    EXPECT_EQ(131, QV_VarMachineLevelDelay - 1 - QV_QvMachineORIGIN);
    EXPECT_EQ(176, QV_VarSector - 1 - QV_QvMachineORIGIN);
}

// A field is found by id in its own table before its bases', whatever the
// spread of the ids, and an id no table holds finds nothing; the first
// finds of a table may run on several threads at once.
namespace {

QvFieldEntry entry(int id) { return {id, "field", nullptr, nullptr, nullptr, nullptr}; }

}  // namespace

TEST(FieldTableTest, FindsByIdInTableOrder) {
    static const QvFieldEntry baseEntries[] = {entry(9), entry(12), entry(0)};
    static const QvFieldEntry topEntries[] = {entry(5), entry(7), entry(9), entry(0)};
    static const QvFieldEntry farEntries[] = {entry(100000), entry(0)};
    static const QvFieldTable base = {baseEntries, 2, nullptr};
    static const QvFieldTable top = {topEntries, 3, &base};
    static const QvFieldTable wide = {farEntries, 1, &top};  // ids 5 to 100000
    static const QvFieldTable empty = {farEntries, 0, nullptr};
    struct Case {
        const QvFieldTable* table;
        int id;
        const QvFieldEntry* found;
    } cases[] = {
        {&top, 9, &topEntries[2]},   {&top, 12, &baseEntries[1]}, {&top, 5, &topEntries[0]},
        {&top, 6, nullptr},          {&top, 4, nullptr},          {&top, 13, nullptr},
        {&top, -1, nullptr},         {&base, 9, &baseEntries[0]}, {&wide, 100000, &farEntries[0]},
        {&wide, 9, &topEntries[2]},  {&wide, 50000, nullptr},     {&empty, 100000, nullptr},
        {&wide, 12, &baseEntries[1]}, {&wide, 5, &topEntries[0]},  {&wide, 4, nullptr},
        {&wide, 100001, nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(c.found, c.table->find(c.id)) << c.id;
}

TEST(FieldTableTest, FirstFindsOnSeveralThreads) {
    static const QvFieldEntry entries[] = {entry(40001), entry(40174), entry(0)};
    static const QvFieldTable table = {entries, 2, nullptr};
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            if (table.find(40174) != &entries[1] || table.find(40100) != nullptr) wrong++;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0, wrong.load());
}

// A chain as wide as a step's: runs of ids far apart, a base sharing some of
// the top's ids, 0 among them. Every id and its neighbours find what a
// search of the tables in order finds.
TEST(FieldTableTest, WideChainFindsAsASearchInOrder) {
    std::vector<QvFieldEntry> topEntries, baseEntries;
    for (int id = 40000; id < 40200; id++) topEntries.push_back(entry(id));
    for (int id = 210000; id <= 210032; id++) topEntries.push_back(entry(id));
    for (int id = 40190; id < 40210; id++) baseEntries.push_back(entry(id));
    for (int id = 203000; id <= 203005; id++) baseEntries.push_back(entry(id));
    baseEntries.push_back(entry(0));
    const QvFieldTable base = {baseEntries.data(), (int)baseEntries.size(), nullptr};
    const QvFieldTable top = {topEntries.data(), (int)topEntries.size(), &base};
    auto inOrder = [&](int id) -> const QvFieldEntry* {
        for (const QvFieldTable* t = &top; t != nullptr; t = t->base)
            for (int i = 0; i < t->count; i++)
                if (t->entries[i].id == id) return &t->entries[i];
        return nullptr;
    };
    std::vector<int> probes = {0, -1, 1, 39999, 100000, 202999, 203006, 209999, 210033, 1 << 30};
    for (const QvFieldTable* t = &top; t != nullptr; t = t->base)
        for (int i = 0; i < t->count; i++) probes.push_back(t->entries[i].id);
    for (int id : probes) EXPECT_EQ(inOrder(id), top.find(id)) << id;
}
