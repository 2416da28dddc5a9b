// The answer to another daemon's multicluster query: the count, then this
// cluster's multicluster object and each configured remote cluster not
// marked hidden (flag bit 0x10), then the version line for an asker above
// version 131. The second record always ends, even for a count of 0.
#include <sys/utsname.h>

#include "WmDaemon.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "config/QvMCluster.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

namespace {

const char* const LABEL = "WmDaemon::queryMClusterCommand";
const int HIDDEN_CLUSTER = 0x10;
const int VERSION_LINE_AFTER = 131;
const int PROTOCOL_VERSION = 230;

string versionLine() {
    struct utsname system;
    const char* level = uname(&system) == 0 ? system.release : "";
    string line;
    dprintfToBuf(line, D_ALWAYS, "%1$s  %2$s  %3$s  %4$s  %5$d\n", QV_RELEASE_VERSION, QV_BUILD_NAME, __DATE__, level,
                 PROTOCOL_VERSION);
    return line;
}

}  // namespace

void WmDaemon::queryMClusterCommand(QvStream& stream, Machine* asker) {
    QvCluster* local = QvConfig::this_cluster;
    QvMCluster* mcluster = local != nullptr ? local->getMCluster() : nullptr;
    std::vector<QvMCluster*> listed;
    if (mcluster != nullptr)
        for (const string& name : mcluster->remoteClusterNames()) {
            QvMCluster* remote = mcluster->remoteCluster(name);
            if (remote == nullptr) continue;
            if (remote->flagIsSet(HIDDEN_CLUSTER)) remote->rel_ref(LABEL);
            else listed.push_back(remote);
        }
    int count = mcluster != nullptr ? 1 + (int)listed.size() : 0;
    string version = versionLine();

    stream.encode();
    bool ok = stream.route(count) && stream.endofrecord(TRUE);
    if (!ok) dprintfx(D_ALWAYS, "RES: WmDaemon::queryMCLusterCommand: Error sending ack\n");
    if (ok && count != 0) {
        Element* object = mcluster;
        ok = stream.route(object);
        for (QvMCluster* remote : listed) {
            object = remote;
            ok = ok && stream.route(object);
        }
        if (ok && asker != nullptr && asker->getLastKnownVersion() > VERSION_LINE_AFTER && !stream.route(version))
            dprintfx(D_ALWAYS, "(MUSTER)%s:  Error sending Schedd version \n", LABEL);
    }
    stream.endofrecord(TRUE);
    for (QvMCluster* remote : listed) remote->rel_ref(LABEL);
    if (mcluster != nullptr) mcluster->rel_ref(LABEL);
}
