// The job-queue daemon's mail hooks for mail that crosses clusters.
#include "config/Configuration.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "process/WmDaemon.h"
#include "util/Dprintf.h"
#include "util/LocalMailer.h"
#include "util/RemoteMailer.h"

namespace {

// How much of the mail that did not go the administrators see.
const int ORIGINAL_MESSAGE_CHARACTERS = 4095;

}  // namespace

// A null or own-cluster target goes through LocalMailer, another through RemoteMailer; when
// initialize fails the mail is dropped and the caller is not told.
void WmDaemon::sendRemoteMail(string& user, string& submitHost, string& subject, string& message,
                              string* target_cluster) {
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Input - user = %s submitHost = %s subject = %s message = %s.\n",
             __PRETTY_FUNCTION__, user.c_str(), submitHost.c_str(), subject.c_str(), message.c_str());
    QvCluster* cluster = QvConfig::this_cluster;
    // The null test comes first because the name is dereferenced after it; when this_cluster is
    // null, a named target counts as remote.
    bool local = target_cluster == nullptr || (cluster != nullptr && cluster->isThisMyLocalCluster(*target_cluster));
    if (local) {
        LocalMailer mail;
        if (mail.initialize(user, submitHost, subject) != 0) return;
        mail.append_line("%s", message.c_str());
        mail.send();
        return;
    }
    RemoteMailer mail(*target_cluster);
    if (mail.initialize(user, submitHost, subject) != 0) return;
    mail.append_line("%s", message.c_str());
    mail.send();
}

// Writes to the QUIVR_ADMIN names: the two unnamed arguments are ignored, and the caller's subject
// becomes the body's first line, under a title built here.
void WmDaemon::sendLocalMailAdmin(string& cluster, string&, string&, string& subject, string& orig_message) {
    string admins;
    // Without a configuration admins stays empty; the names root and ops give "root ops ", with a
    // trailing space.
    if (std::shared_ptr<const Configuration> config = configuration())
        for (const string& name : config->list("QUIVR_ADMIN")) {
            admins += name;
            admins += " ";
        }
    string title;
    title.sprintf("An error occurred while trying to contact cluster %s.", cluster.c_str());
    LocalMailer mail;
    if (mail.initialize(admins, string(), title) != 0) return;
    // A message of 5000 characters is cut to its first 4095; one of exactly 4095 goes whole.
    string original = orig_message.length() > ORIGINAL_MESSAGE_CHARACTERS
                          ? orig_message.substr(0, ORIGINAL_MESSAGE_CHARACTERS)
                          : orig_message;
    mail.append_line("%s\nOriginal message:\n%s", subject.c_str(), original.c_str());
    mail.send();
}
