// The framework's relay of ClusterMailer mail: a RemoteMailer's mail goes
// as RemoteMailCmd to the job-queue daemons of its cluster, a
// ForwardMailer's as ForwardMailCmd to its job-queue daemon.
#include <vector>

#include "config/MClusterLists.h"
#include "config/QvMachine.h"
#include "fwork/ClusterMailTransactions.h"
#include "fwork/QvNetProcess.h"
#include "util/ClusterMailer.h"
#include "util/Dprintf.h"
#include "util/ForwardMailer.h"

namespace {

// Returns 0 once a transaction is queued, which does not mean delivered, and -1 otherwise. Any
// mailer that is not a ForwardMailer takes the cluster-wide path.
int relayClusterMail(ClusterMailer& mailer) {
    ClusterMail mail{mailer.targetCluster, mailer.recipient(), mailer.submitHost(), mailer.subject(), mailer.body()};
    if (ForwardMailer* forward = dynamic_cast<ForwardMailer*>(&mailer)) {
        // Null covers three cases: no host name given, no such machine, or a machine that is not a
        // QvMachine.
        QvMachine* schedd = forward->targetSchedd.empty()
                                ? nullptr
                                : dynamic_cast<QvMachine*>(Machine::get_machine(forward->targetSchedd.c_str()));
        if (schedd == nullptr) {
            dprintfx(D_ALWAYS, "ForwardMailer: Mail \"%s\" for cluster %s not sent: no Schedd host \"%s\".\n",
                     mail.subject.c_str(), mail.cluster.c_str(), forward->targetSchedd.c_str());
            return -1;
        }
        return schedd->queueSchedd(new ForwardMailOutboundTransaction(mail, schedd)) ? 0 : -1;
    }
    SimpleVector<QvMachine*> list;
    string why;
    std::vector<QvMachine*> machines;
    // A failed lookup leaves the vector empty, so it shares the fallback below with a list that
    // has no entries.
    if (getRemoteScheddList(mail.cluster, list, &why) == 0)
        for (int i = 0; i < list.size(); i++) machines.push_back(list[i]);
    if (machines.empty()) {
        dprintfx(D_ALWAYS, "RemoteMailer: Mail \"%s\" for cluster %s not sent: %s", mail.subject.c_str(),
                 mail.cluster.c_str(), why.c_str());
        // The mail goes to the local administrator instead if a process object exists; the result
        // is still -1, since nothing was relayed.
        if (QvNetProcess* process = QvNetProcess::theQvNetProcess)
            process->sendLocalMailAdmin(mail.cluster, mail.user, mail.submit_host, mail.subject, mail.message);
        return -1;
    }
    RemoteMailOutboundTransaction* t = new RemoteMailOutboundTransaction(mail, machines);
    return t->queueOnFirst() ? 0 : -1;
}

// The constructor of the static object registers the relay during static initialization, so no
// explicit setup call is needed.
struct InstallRelay {
    InstallRelay() { ClusterMailer::relay.store(relayClusterMail); }
} installRelay;

}  // namespace
