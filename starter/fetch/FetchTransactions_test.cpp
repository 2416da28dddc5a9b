// The starter's requests to the job-queue daemon for the owner's credential
// (81) and the step's executable (59), run in this process on the real
// queue against a fake daemon on loopback, as the single-threaded starter
// runs them: in the caller's thread, under the caller's identity.
#include <fcntl.h>
#include <rpc/xdr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FakePeer.h"
#include "FetchReplies.h"
#include "fetch/GetCredentialsOutboundTransaction.h"
#include "fetch/GetExecutableOutboundTransaction.h"
#include "StarterInProcess.h"
#include "fwork/AllCommands.h"
#include "fwork/FileDesc.h"
#include "fwork/MachineStreamQueue.h"
#include "fwork/NetFile.h"
#include "job/Credential.h"
#include "job/Step.h"
#include "support/LoopbackWire.h"
#include "support/ScratchDir.h"
#include "util/EffectiveIdentity.h"

using qvharness::FakePeer;
using qvharness::credentialReply;
using qvharness::fileReply;
using qvharness::Received;

namespace {

// Used as both the uid and the gid of the job's owner. Giving files to it and switching to it need
// the test to run as root.
const int NOBODY = 65534;

// The caller owns the result and releases it with Element::discard.
Credential* credentialOf(const char* name, int uid, int gid, const char* group) {
    Credential* c = new Credential();
    c->userName(name);
    c->uid(uid);
    c->gid(gid);
    c->groupName(group);
    return c;
}

// The found flag, the count of `total` bytes and one piece of 1000, then
// the connection ends.
FakePeer::Reply hangUpMidFile(long long total) {
    // With a `total` of 5000 the receiver is promised 5000 bytes and gets 1000, so it is still
    // waiting for 4000 when the connection ends. Returning false ends it.
    return FakePeer::Reply::custom([total](QvStream& stream, const Received&) {
        if (!qvharness::sendFetchFlag(stream, 1)) return false;
        // route() takes a variable it could also decode into, and a captured value is const in
        // this lambda, hence the copy.
        long long count = total;
        int n = 1000;
        std::vector<char> piece(n, 'x');
        stream.route(count);
        stream.route(n);
        xdr_opaque(stream.stream, piece.data(), (u_int)n);
        // Pushes the partial record out, so that the receiver has begun on the file before the
        // connection ends.
        stream.endofrecord(TRUE);
        return false;
    });
}

class FetchTest : public wiretest::WireTest {
protected:
    void SetUp() override {
        WireTest::SetUp();
        // Needs the loopback that the base class's set-up makes, so it cannot be built earlier.
        peer.reset(new FakePeer(*loopback, "hostB"));
        testStarter();
        // The mode check on the executable depends on this: a umask of 022 would turn the
        // requested 0775 into 0755.
        umask(0);  // as the starter runs
        // A failing case goes through four attempts, so the pauses between them are kept short.
        MachineQueue::setRetryDelays(1, 1);
        chmod(scratch.root().c_str(), 0755);
        // With mode 0755 only the directory's owner may create files in it, and the executable is
        // fetched under this uid.
        ASSERT_EQ(0, chown(scratch.root().c_str(), NOBODY, NOBODY));
    }
    void TearDown() override {
        // The daemon runs on the base class's loopback, so it stops before the base is torn down.
        // It is null when the set-up did not get as far as making it.
        if (peer) peer->stop();
        WireTest::TearDown();
    }
    // Sends `t` to the fake daemon as the single-threaded starter does
    // (delivered before the call returns), under `uid`: the starter's
    // cmd_status afterwards.
    Starter::ReturnCode_t send(OutboundTransAction* t, int uid = 0) {
        // The starter is shared by all the cases, so a failure left by an earlier one would be
        // read as this one's result.
        testStarter().cmdStatus(Starter::RC_OK);
        MachineQueue* q = new MachineStreamQueue("schedd", port);
        q->setMachine(Machine::get_machine("hostB"));
        q->initQueue();
        // The identity is switched around enQueue() alone, because the delivery, and with it the
        // opening of the file, happens inside that call. A uid of 0 means no switch, and only a
        // switch that succeeded is undone.
        bool switched = uid != 0 && EffectiveIdentity::setEuid(uid) == 0;
        q->enQueue(t, nullptr);
        if (switched) EffectiveIdentity::unsetEuid();
        q->deleteQueue();
        return testStarter().cmdStatus();
    }
    // The journal keeps growing across the cases of a test, so callers take the count before and
    // after a send and compare the difference.
    int requests(int code) {
        int n = 0;
        for (const Received& r : schedd().journal()) n += r.code == code;
        return n;
    }
    // A pattern that depends on the position, so lost or shifted pieces show up. Seed 7 gives 7,
    // 138, 13 (269 & 0xff), and so on; seed 3 gives 3, 134, 9, which differs from it at every
    // position.
    std::string bytesOf(int size, int seed) {
        std::string text(size, '\0');
        for (int i = 0; i < size; i++) text[i] = (char)((i * 131 + seed) & 0xff);
        return text;
    }

    ScratchDir scratch;
    std::unique_ptr<FakePeer> peer;  // made once the block is
    // Valid only after SetUp() has made the peer.
    FakePeer& schedd() { return *peer; }
};

// Each case starts from a job credential with gid 1 and group "old", and a refused answer must
// leave both as they were. Four attempts are the first one and the three retries the transaction
// is constructed with; a mismatched user is retried just like a lost connection.
TEST_F(FetchTest, TheCredentialReplacesTheJobsOnlyWhenItNamesTheJobsUser) {
    struct Case {
        const char* what;
        std::vector<FakePeer::Reply> replies;
        Starter::ReturnCode_t status;
        int attempts;
        int gid;  // the job's afterwards
        const char* group;
    } cases[] = {
        {"the owner's", {credentialReply("nobody", NOBODY, 100, "users")}, Starter::RC_OK, 1, 100, "users"},
        {"no answer", {FakePeer::Reply::hangUp()}, Starter::RC_FAIL, 4, 1, "old"},
        {"another user's", {credentialReply("root", 0, 0, "root")}, Starter::RC_FAIL, 4, 1, "old"},
        {"another uid under the owner's name", {credentialReply("nobody", 0, 0, "root")}, Starter::RC_FAIL, 4, 1, "old"},
    };
    ASSERT_TRUE(schedd().listen(port));
    for (const Case& c : cases) {
        schedd().answer(SendCredentialsCmd, c.replies);
        int before = requests(SendCredentialsCmd);
        Credential* job = credentialOf("nobody", NOBODY, 1, "old");
        string step_id("hostA.cluster.12.0");
        EXPECT_EQ(c.status, send(new GetCredentialsOutboundTransaction(nullptr, *job, step_id))) << c.what;
        EXPECT_EQ(c.attempts, requests(SendCredentialsCmd) - before) << c.what;
        // The name and uid are the same in every case: an accepted answer changes only the group.
        EXPECT_STREQ("nobody", job->userName().c_str()) << c.what;
        EXPECT_EQ(NOBODY, job->uid()) << c.what;
        EXPECT_EQ(c.gid, job->gid()) << c.what;
        EXPECT_STREQ(c.group, job->groupName().c_str()) << c.what;
        // The transaction holds a reference to this credential, so it is discarded only after
        // send() has finished with it.
        Element::discard(job);
    }
    std::vector<Received> sent = schedd().journal();
    ASSERT_FALSE(sent.empty());
    // The low byte 0x51 is 81, the code of the credential request.
    EXPECT_EQ(0x52000051u, sent[0].route_word) << "origin the starter, destination the job-queue daemon";
}

// Covers the result at the path as well as the status: the bytes, the owner, the mode of a new
// file, and the message after a failed open. In the mid-file case the second attempt must also get
// rid of the 1000 bytes the first one received.
TEST_F(FetchTest, TheExecutableArrivesWholeAsTheOwnersFileOrNotAtAll) {
    // Three full pieces and a remainder of 1234 bytes, so the last piece is a partial one.
    const std::string source = scratch.write("spooled", bytesOf(3 * NetFile::PIECE_BYTES + 1234, 7));
    const std::string exec = scratch.path("a.out");
    const std::string link_target = scratch.write("elsewhere", "keep");
    struct Case {
        const char* what;
        std::vector<FakePeer::Reply> replies;
        std::string before;  // the file at `exec` first ("": none)
        bool link;           // a symbolic link at `exec` instead
        Starter::ReturnCode_t status;
        int attempts;
        bool arrived;  // `exec` holds the source's bytes afterwards
    } cases[] = {
        {"several pieces", {fileReply(source)}, "", false, Starter::RC_OK, 1, true},
        {"a longer stale file", {fileReply(source)}, bytesOf(4 * NetFile::PIECE_BYTES, 3), false, Starter::RC_OK, 1,
         true},
        {"flag 0", {FakePeer::Reply::ack(0)}, "", false, Starter::RC_FAIL, 4, false},
        {"a hang-up mid-file, then whole", {hangUpMidFile(5000), fileReply(source)}, "", false, Starter::RC_OK, 2,
         true},
        {"a symbolic link at the path", {fileReply(source)}, "", true, Starter::RC_FAIL, 4, false},
    };
    ASSERT_TRUE(schedd().listen(port));
    Step step;
    for (const Case& c : cases) {
        // Clears what the case before left. For a symbolic link this removes the link and not the
        // file it names.
        unlink(exec.c_str());
        if (c.link) {
            ASSERT_EQ(0, symlink(link_target.c_str(), exec.c_str()));
        }
        if (!c.before.empty()) {
            scratch.write("a.out", c.before);
            // The test writes the stale file under its own identity; without the change of owner
            // the fetch could not open it for writing.
            ASSERT_EQ(0, chown(exec.c_str(), NOBODY, NOBODY));
        }
        schedd().answer(SendExecutableCmd, c.replies);
        int before = requests(SendExecutableCmd);
        string msg;
        EXPECT_EQ(c.status, send(new GetExecutableOutboundTransaction(nullptr, &step, scratch.root().c_str(),
                                                                        exec.c_str(), &msg),
                                 NOBODY))
            << c.what;
        EXPECT_EQ(c.attempts, requests(SendExecutableCmd) - before) << c.what;
        struct stat st;
        if (c.arrived) {
            // Compared inside EXPECT_TRUE, so a mismatch does not print the whole binary contents.
            EXPECT_TRUE(ScratchDir::readText(exec) == ScratchDir::readText(source)) << c.what;
            // lstat() looks at the path itself, so a link there would not pass for the file it
            // names.
            ASSERT_EQ(0, lstat(exec.c_str(), &st)) << c.what;
            EXPECT_EQ((uid_t)NOBODY, st.st_uid) << c.what << ": written as the owner";
            // The mode given to open() applies only when the file is created; a stale file keeps
            // the mode it had.
            if (c.before.empty()) {
                EXPECT_EQ(0775u, st.st_mode & 07777) << c.what;
            }
            EXPECT_STREQ("", msg.c_str()) << c.what;
        } else if (c.link) {
            EXPECT_EQ("keep", ScratchDir::readText(link_target)) << "the link is not followed";
            char mode[64];
            // O_NOFOLLOW makes open() fail with ELOOP when the last part of the path is a symbolic
            // link. The number printed after "mode" is the open flags in octal.
            snprintf(mode, sizeof(mode), "in mode %o. errno=%d", GetExecutableOutboundTransaction::OPEN_FLAGS, ELOOP);
            EXPECT_NE(std::string::npos, std::string(msg.c_str()).find(mode)) << msg.c_str();
        } else {
            // A found flag of 0 ends the attempt before the file is opened, so not even an empty
            // one is left.
            EXPECT_NE(0, lstat(exec.c_str(), &st)) << c.what << ": no file";
        }
    }
}

}  // namespace
