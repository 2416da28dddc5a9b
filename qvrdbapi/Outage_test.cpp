// A PostgreSQL server that goes away under the pool, and one that never
// answers: the library returns errors within its bounds, and the pool
// serves again once the server is back. Each case runs its own private
// server, so that stopping it disturbs no other test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <string>

#include "DBTestSupport.h"
#include "qvrdbapi/DBConnection.h"
#include "qvrdbapi/DBConnectionPool.h"
#include "qvrdbapi/DBLog.h"
#include "qvrdbapi/DBSchema.h"
#include "qvrdbapi/TQVR_EnergyPolicyTag.h"
#include "qvrdbapi/TxObject.h"

namespace {

// The library's messages are expected here; QV_DB_TEST_VERBOSE shows them.
void quiet(int, const char* text) {
    if (getenv("QV_DB_TEST_VERBOSE") != nullptr) fprintf(stderr, "%s\n", text);
}

class PrivateServer {
public:
    PrivateServer() : state(DBTestEnvironment::directory() + "/outage-" + std::to_string(getpid())) {}
    ~PrivateServer() { DBTestEnvironment::run(QV_TOOLS_DIR "/stop-postgres.sh " + state); }
    bool start(std::string* why) {
        if (!DBTestEnvironment::run(QV_TOOLS_DIR "/start-postgres.sh " + state + " >/dev/null")) {
            *why = "start-postgres.sh failed";
            return false;
        }
        return DBTestEnvironment::readServerState(state, &port, &user, &password, &database, why);
    }
    bool stopKeepingData() { return DBTestEnvironment::run(QV_TOOLS_DIR "/stop-postgres.sh " + state + " --keep"); }
    std::string state, port, user, password, database;
};

TQVR_EnergyPolicyTag row(int frequency) {
    TQVR_EnergyPolicyTag r;
    r._columns = TQVR_EnergyPolicyTag::ALL_COLUMNS;
    r.set_energy_tag_name("t");
    r.userid = 7;
    r.clusterID = 1;
    r.frequency = frequency;
    return r;
}

TEST(ServerOutage, AStoppedServerGivesErrorsAndThePoolRecoversWhenItIsBack) {
    ASSERT_TRUE(DBTestEnvironment::loadLibrary());
    PrivateServer server;
    std::string why;
    if (!server.start(&why)) {
        if (getuid() == 0) FAIL() << why;
        GTEST_SKIP() << why;
    }
    DBTestEnvironment::addPostgresSource("qvoutage", server.port, server.database);
    DBConnectInfo info;
    info.dataSource = "qvoutage";
    info.user = server.user;
    info.password = server.password;
    {
        DBConnection c(info);
        ASSERT_LT(c.connect(), 2);
        ASSERT_EQ(0, DBSchema::install(c));
    }
    DBConnectionPool* pool = DBConnectionPool::Instance();
    ASSERT_EQ(0, pool->init("qvoutage", server.user.c_str(), server.password.c_str(), "", 2, 3, nullptr, nullptr));
    pool->setWaitTimeout(2000);
    ASSERT_EQ(2, pool->availableCount());
    {
        TxObject tx(pool);
        TQVR_EnergyPolicyTag r = row(1000);
        ASSERT_EQ(0, tx.insert(r));
    }

    ASSERT_TRUE(server.stopKeepingData());
    DBLog::setHook(quiet);
    // Every attempt fails, on a pooled connection or for want of one.
    for (int attempt = 0; attempt < 4; ++attempt) {
        TxObject tx(pool);
        if (tx.getConnection() == nullptr) continue;
        TQVR_EnergyPolicyTag r = row(2000 + attempt);
        EXPECT_NE(0, tx.insert(r)) << attempt;
        EXPECT_EQ(-1, tx.count("TQVR_EnergyPolicyTag", DBSelection())) << attempt;
    }
    DBConnection direct(info);
    EXPECT_EQ(DBConnection::CONNECT_FAILED, direct.connect());
    DBLog::setHook(nullptr);

    ASSERT_TRUE(server.start(&why)) << why;
    {
        TxObject tx(pool);
        ASSERT_NE(nullptr, tx.getConnection());
        EXPECT_EQ(1, tx.count("TQVR_EnergyPolicyTag", DBSelection()));
        TQVR_EnergyPolicyTag r = row(3000);
        EXPECT_EQ(0, tx.insert(r));
    }
    // The pool is whole again: as many connections as it may hold.
    TxObject a(pool), b(pool), c(pool);
    EXPECT_NE(nullptr, a.getConnection());
    EXPECT_NE(nullptr, b.getConnection());
    EXPECT_NE(nullptr, c.getConnection());
    EXPECT_EQ(2, a.count("TQVR_EnergyPolicyTag", DBSelection()));
    pool->terminate();
}

// A peer that accepts the connection and then says nothing.
TEST(ServerOutage, AServerThatNeverAnswersEndsTheConnectAtTheLoginTimeout) {
    ASSERT_TRUE(DBTestEnvironment::loadLibrary());
    int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, listen(s, 4));
    socklen_t len = sizeof a;
    ASSERT_EQ(0, getsockname(s, reinterpret_cast<sockaddr*>(&a), &len));
    DBTestEnvironment::addPostgresSource("qvsilent", std::to_string(ntohs(a.sin_port)), "none");
    DBConnection::setTimeouts(2, 5);
    DBConnectInfo info;
    info.dataSource = "qvsilent";
    info.user = "u";
    info.password = "p";
    DBConnection c(info);
    DBLog::setHook(quiet);
    EXPECT_EQ(DBConnection::CONNECT_FAILED, c.connect());
    DBLog::setHook(nullptr);
    DBConnection::setTimeouts(10, 60);
    close(s);
}

}  // namespace
