// The down subnets of the region and the administrators' mails about them
// and about down interfaces of this machine.
#include <memory>
#include <vector>

#include "RegMgrDaemon.h"
#include "SubnetText.h"
#include "config/Configuration.h"
#include "config/QvMachine.h"
#include "util/Dprintf.h"
#include "util/LocalMailer.h"

namespace {

const char* const SUBJECT = "Quivr Region Notification";

// The administrators, each name followed by a blank; empty: none.
string adminRecipients(const QvNetProcess& process) {
    // The shared pointer keeps this configuration alive during the walk, even if the process takes
    // up a new one meanwhile. The names "ann" and "bob" give "ann bob ".
    std::shared_ptr<const Configuration> config = process.configuration();
    string recipients;
    if (!config) return recipients;
    for (const string& admin : config->list("QUIVR_ADMIN"))
        if (!admin.empty()) recipients += admin + " ";
    return recipients;
}

}  // namespace

// Rebuilds the list from the subnet map on each call, so a subnet that is up again drops out
// without being removed. Each subnet found down is also copied to `down`, which lets the mails be
// sent without the lock.
void RegMgrDaemon::updateDownSubnetList() {
    std::vector<string> down;
    _mapSubnetsLock.p();
    _regionDownSubnetList.resize(0);
    for (const auto& entry : _mapSubnets) {
        if (entry.second._subnetUP) continue;
        _regionDownSubnetList.insert(entry.second._subnetId);
        down.push_back(entry.second._subnetId);
    }
    _mapSubnetsLock.v();
    // Mailed once the innermost lock is given back: a mail program may run
    // for a while, and heartbeats count under that lock.
    for (const string& subnet : down) mailToAdminSubnetDown(subnet);
}

// Formats only the line about the subnet; mailAdministrators adds the line naming this machine.
void RegMgrDaemon::mailToAdminSubnetDown(const string& subnet) {
    dprintfx(D_ALWAYS, "Sending region manager subnet failure mail notification to administrators.\n");
    string line;
    dprintfToBuf(line, D_ALWAYS | D_NOHEADER | D_CATALOG, 21, 71, "%1$s: The subnet %2$s is down.\n", dprintf_command(),
                 subnet.c_str());
    mailAdministrators(line);
}

// `subnet` is in the binary form getSubnet writes and must belong to `family`, as it is turned
// into text here.
void RegMgrDaemon::mailToAdminAdapterDown(const string& name, const string& address, const unsigned char* subnet,
                                          SocketFamily family) {
    dprintfx(D_ALWAYS, "Sending region manager adapter failure mail notification to administrators.\n");
    string line;
    dprintfToBuf(line, D_ALWAYS | D_NOHEADER | D_CATALOG, 21, 70,
                 "%1$s: The region manager interface %2$s with IP address %3$s connected to subnet %4$s is down.\n",
                 dprintf_command(), name.c_str(), address.c_str(), subnetText(subnet, family).c_str());
    mailAdministrators(line);
}

// Sends a mail of two lines: the reporting machine, then `what`. The text is logged before the
// mail is tried, so the report is in the log even if the mailer cannot be set up.
void RegMgrDaemon::mailAdministrators(const string& what) {
    QvMachine* me = getmyQvMachine();
    // Without a machine record the host name is left empty and the mail still goes out.
    string host = me != nullptr ? me->getName() : string();
    string first;
    dprintfToBuf(first, D_ALWAYS | D_NOHEADER | D_CATALOG, 21, 69,
                 "%1$s: Failure report from region manager daemon on machine: %2$s\n", dprintf_command(), host.c_str());
    dprintfx(D_ALWAYS, "%s", what.c_str());
    LocalMailer mail;
    if (mail.initialize(adminRecipients(*this), "", SUBJECT) != 0) return;
    // The texts are passed as arguments to "%s", so a percent sign in a name is not read as a
    // format.
    mail.append_line("%s", first.c_str());
    mail.append_line("%s", what.c_str());
    mail.send();
}
