// A submission's or a move's result on its way to the waiting command, over
// real loopback connections: this cluster's side sends it straight to the
// command's port, the receiving side to the job's sending daemon as
// RemoteReturnCmd (a move's final result with flags 1), and a command
// without a port gets nothing. A remote command's result likewise, through
// the issuing cluster's local outbound daemon.
#include "support/LoopbackWire.h"
#include "FakePeer.h"
#include "ObjectWords.h"
#include "fwork/QvNetProcess.h"
#include "job/ClusterInfo.h"
#include "job/Job.h"
#include "job/RemoteCmdParms.h"
#include "job/SubmitReturnData.h"

using namespace wiretest;
using qvharness::FakePeer;
using qvharness::Received;

namespace {

// The SubmitReturnData a journalled 136 carries, with a reference for the
// caller; null when it holds none.
SubmitReturnData* carried(const Received& r) {
    // Starts as null, so a body from which nothing is made ends in the null return.
    Element* e = nullptr;
    qvharness::readWords(r.body, 0, QV_PROTOCOL_VERSION, [&](QvStream& s) { return Element::route_decode(s, e) != 0; });
    SubmitReturnData* data = dynamic_cast<SubmitReturnData*>(e);
    if (data != nullptr)
        data->get_ref("test");
    else
        Element::discard(e);
    return data;
}

// Leaves out the end-of-transmission entries of the journal, so the tests can expect exactly one
// entry per result sent.
std::vector<Received> transactions(const FakePeer& peer) {
    std::vector<Received> got;
    for (const Received& r : peer.journal())
        if (!r.endOfTransmission()) got.push_back(r);
    return got;
}

// Like carried(), but for the base type: sendCmdReturnData() makes a plain ReturnData, which a
// cast to SubmitReturnData would turn into null. The caller releases the reference.
ReturnData* carriedResult(const Received& r) {
    Element* e = nullptr;
    qvharness::readWords(r.body, 0, QV_PROTOCOL_VERSION, [&](QvStream& s) { return Element::route_decode(s, e) != 0; });
    ReturnData* data = dynamic_cast<ReturnData*>(e);
    if (data != nullptr)
        data->get_ref("test");
    else
        Element::discard(e);
    return data;
}

class ReturnDataRelayTest : public WireTest {};

TEST_F(ReturnDataRelayTest, ResultsGoStraightHomeOrThroughTheSendingDaemon) {
    // Offset from the fixture's port; the other test uses an offset of 4, so the two do not share
    // a number.
    const int API_PORT = port + 3;
    FakePeer command("hostB", address(2));
    // Both peers acknowledge, as the checks below expect one transaction at each and no repeats.
    command.answer(RemoteReturnCmd, FakePeer::Reply::ack(1));
    ASSERT_TRUE(command.listen(API_PORT));
    FakePeer sending_schedd("hostC", address(3));
    sending_schedd.answer(RemoteReturnCmd, FakePeer::Reply::ack(1));
    // The relay path is given a host name but no port; the sending daemon is expected to be
    // reached on 9605.
    ASSERT_TRUE(sending_schedd.listen(9605));

    Job* job = Job::allocate();
    // Keeps the job across the three sends; the queued transactions hold the results, not the job.
    job->get_ref("test");
    job->id("hostS.3");
    job->host("hostS");
    job->submitHost("hostB");
    job->socketPort(API_PORT);
    ClusterInfo* info = new ClusterInfo();
    info->submittingCluster("north");
    info->sendingSchedd("hostC");
    // Makes the job a move. No cmdHost is set, so the destination falls back to the submit host,
    // and both results must name hostB.
    info->transferRequest(1);
    job->clusterInfo(info);

    // A local origin passes empty cluster and daemon names and so goes directly to hostB. Its
    // flags stay 0 although the job is a move, because the flag is set on the relay branch alone.
    EXPECT_EQ(0, QvNetProcess::sendSubmitReturnData(job, CMD_FROM_LOCAL_SCHEDD, INTERMEDIATE_DATA, -1, 0,
                                                    "Job hostS.3 assigned to local outbound Schedd hostA.\n"));
    // A remote origin with cluster info passes "north" and "hostC". As "north" is not this
    // cluster, hostC gets the transaction, while the result inside still names hostB and its port.
    EXPECT_EQ(0, QvNetProcess::sendSubmitReturnData(job, CMD_FROM_REMOTE_SCHEDD, FINAL_DATA, MoveJobCmd, 0,
                                                    "Job hostS.3 has been submitted to cluster \"south\"\n"));
    // Port 0 is refused before a host is looked up, so this third result must not add to the one
    // transaction expected at the command.
    job->socketPort(0);
    EXPECT_EQ(-1, QvNetProcess::sendSubmitReturnData(job, CMD_FROM_LOCAL_SCHEDD, FINAL_DATA, -1, -1, "none"));
    job->rel_ref("test");

    // The calls above return once the results are queued, so their arrival has to be waited for.
    ASSERT_TRUE(waitFor([&] { return !transactions(command).empty() && !transactions(sending_schedd).empty(); }));
    struct Want {
        FakePeer* peer;
        int cmd, type, flags;
        const char* message;
    } wants[] = {
        {&command, -1, INTERMEDIATE_DATA, 0, "assigned to local outbound Schedd"},
        {&sending_schedd, MoveJobCmd, FINAL_DATA, 1, "has been submitted to cluster"},
    };
    for (const Want& w : wants) {
        std::vector<Received> got = transactions(*w.peer);
        // Exactly one: a result sent down the wrong path would leave one peer with none or the
        // other with two.
        ASSERT_EQ(1u, got.size()) << w.message;
        EXPECT_EQ(RemoteReturnCmd, got[0].code);
        SubmitReturnData* data = carried(got[0]);
        ASSERT_NE(nullptr, data) << w.message;
        EXPECT_EQ(w.cmd, data->cmd);
        EXPECT_EQ(w.type, data->data_type);
        EXPECT_EQ(w.flags, data->flags);
        EXPECT_STREQ("hostB", data->dest_host_name.c_str());
        EXPECT_EQ(API_PORT, data->socket_port);
        EXPECT_STREQ("hostS.3", data->job_id.c_str());
        EXPECT_STREQ("hostS", data->schedd_host.c_str());
        EXPECT_NE(std::string::npos, std::string(data->messages().c_str()).find(w.message));
        data->rel_ref("test");
    }
}

// The connection goes to the issuing cluster's outbound daemon, but the result names the command's
// own host and port, which that daemon needs to pass it on.
TEST_F(ReturnDataRelayTest, CommandResultsGoThroughTheIssuingClustersOutboundDaemon) {
    const int API_PORT = port + 4;
    FakePeer outbound("hostC", address(3));
    outbound.answer(RemoteReturnCmd, FakePeer::Reply::ack(1));
    ASSERT_TRUE(outbound.listen(9605));
    RemoteCmdParms* parms = new RemoteCmdParms();
    parms->get_ref("test");
    parms->orig_cluster = "north";
    parms->orig_host_name = "hostB";
    parms->socket_port = API_PORT;
    parms->local_outbound_schedd = "hostC";
    // The command number and the return code are plain payload here: 94 and -3 must arrive
    // unchanged.
    EXPECT_EQ(0, QvNetProcess::sendCmdReturnData(parms, CMD_FROM_REMOTE_SCHEDD, FINAL_DATA, 94, -3, "no step\n"));
    parms->rel_ref("test");
    ASSERT_TRUE(waitFor([&] { return !transactions(outbound).empty(); }));
    std::vector<Received> got = transactions(outbound);
    ASSERT_EQ(1u, got.size());
    ReturnData* data = carriedResult(got[0]);
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(94, data->cmd);
    EXPECT_EQ(-3, data->return_code);
    EXPECT_EQ(FINAL_DATA, data->data_type);
    // The origin argument travels in the result as its source.
    EXPECT_EQ(CMD_FROM_REMOTE_SCHEDD, data->cmd_source);
    EXPECT_STREQ("hostB", data->dest_host_name.c_str());
    EXPECT_EQ(API_PORT, data->socket_port);
    data->rel_ref("test");
}

}  // namespace
