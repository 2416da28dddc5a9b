// The first process: the owner's credential from the daemon, the owner's
// identity, and the second process executed as the owner.
#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "QvUserProxy.h"
#include "fwork/QvStream.h"
#include "job/Credential.h"
#include "sdo/Element.h"
#include "util/Dprintf.h"
#include "util/ProcessArgs.h"
#include "util/UserExec.h"

namespace {

// Owns an element that route_decode made.
struct MadeElement {
    // Filled through the reference that route_decode takes. From then on the destructor hands the
    // element to Element::discard on each return of becomeUser, so none of them releases it.
    Element* element = nullptr;
    ~MadeElement() { Element::discard(element); }
};

}  // namespace

// Builds the single text that follows -f. With parse and copy_file_read set it reads like "-p
// /home/u 7 hostA 1 /bin/old 100 -r". Blanks separate the parts, so each value has to be one word.
// With no flag set it is empty.
string QvUserProxy::workArgument() const {
    string work;
    if (up_flags & parse) {
        work.sprintf("-p %s %d %s %d %s %d", submit_cwd, jobid, schedd_host, step_count, executable_name,
                     filter_tx_code);
    }
    const char* kind = nullptr;
    // Both bits have to be tested first, since either single test would match then too.
    // delete_files counts only when neither copy bit is set.
    if ((up_flags & copy_file_read) && (up_flags & copy_file_write))
        kind = "-rw";
    else if (up_flags & copy_file_read)
        kind = "-r";
    else if (up_flags & copy_file_write)
        kind = "-w";
    else if (up_flags & delete_files)
        kind = "-d";
    if (kind != nullptr) {
        if (!work.empty()) work += " ";
        work += kind;
    }
    return work;
}

// Returns only on failure, with the reason in msg; on success the exec at the end replaces the
// process. The daemon's giveChildIdentity writes the credential that is read here.
void QvUserProxy::becomeUser(string& msg) {
    string prefix(myName());
    prefix += ": ";
    string host = myHostName();

    dprintfx(D_FULLDEBUG, "Reading user credential from stdin.\n");
    MadeElement made;
    input_stream->decode();
    // The order matters: sub_type is asked only of an element that exists, and its match is what
    // makes the static_cast below valid.
    if (!Element::route_decode(*input_stream, made.element) || made.element == nullptr ||
        made.element->sub_type() != QV_CredentialType) {
        dprintfToBuf(msg, D_CATALOG | D_ALWAYS, 57, 45, "%s2539-870 Cannot read the user credentials from the Schedd.\n",
                     prefix.c_str());
        return;
    }
    Credential* credential = static_cast<Credential*>(made.element);

    // Only root, for real, may hand out identities, and never its own: a
    // set-user-id install or a credential of uid 0 would give root away.
    string why;
    // `why` carries the verdict out of the three branches: empty means go on. setUserEuid is
    // called only when neither refusal applies.
    if (getuid() != 0 || geteuid() != 0) {
        why.sprintf("%s must be started by root (uid %d, euid %d).", myName(), (int)getuid(), (int)geteuid());
    } else if (credential->uid() == 0 || credential->gid() == 0) {
        why.sprintf("%s does not act as a privileged user (uid %d, gid %d).", myName(), credential->uid(),
                    credential->gid());
    } else {
        int rc = credential->setUserEuid();
        if (rc != 0) credential->errorMsg(rc, myName(), why);
    }
    if (!why.empty()) {
        dprintfToBuf(msg, D_CATALOG | D_ALWAYS, 57, 46,
                     "%s2539-871 Cannot set the uid for the specified user on %s. %s\n", prefix.c_str(),
                     host.c_str(), why.c_str());
        return;
    }

    int rc = credential->setCredentials();
    if (rc != 0) {
        credential->errorMsg(rc, myName(), why);
        dprintfToBuf(msg, D_CATALOG | D_ALWAYS, 57, 47, "%s2539-872 Cannot set the user credentials. %s\n",
                     prefix.c_str(), why.c_str());
        return;
    }
    string mail;
    credential->mailMsg(myName(), mail);
    if (!mail.empty()) dprintfx(D_ALWAYS, "%s", mail.c_str());

    string debug = configuredText("USERPROXY_DEBUG", "");
    string debug_entry("QV_COMMAND_DEBUG=");
    debug_entry += debug;
    std::vector<const char*> environment;
    // The pointers in this list belong to strings that have to live until the exec, which is why
    // debug_entry and installation are locals of the whole method.
    environment.push_back("USRENVIRON:");
    if (!debug.empty()) environment.push_back(debug_entry.c_str());
    // The second process reads the configuration this one read: the
    // installation's variables go with it.
    std::vector<string> installation;
    for (const char* name : {"QUIVR_CONFIG", "QUIVR_SHM_KEY"})
        if (const char* value = getenv(name)) installation.push_back(string(name) + "=" + value);
    // A second loop, because a push_back on installation may move its strings and leave earlier
    // c_str() pointers dangling.
    for (const string& entry : installation) environment.push_back(entry.c_str());
    environment.push_back(nullptr);

    // An exec keeps the process group, so the second process starts as the leader of its own.
    setpgid(0, getpid());

    rc = credential->setGroups();
    if (rc != 0) {
        credential->errorMsg(rc, myName(), why);
        dprintfToBuf(msg, D_CATALOG | D_ALWAYS, 57, 48,
                     "%s2539-873 Cannot set the groups for the specified user on %s. %s\n", prefix.c_str(),
                     host.c_str(), why.c_str());
        return;
    }
    rc = credential->setProcessCredentials(256);
    if (rc != 0) {
        credential->errorMsg(rc, myName(), why);
        dprintfToBuf(msg, D_CATALOG | D_ALWAYS, 57, 49,
                     "%s2539-874 Cannot set the process credentials for the specified user on %s. %s\n",
                     prefix.c_str(), host.c_str(), why.c_str());
        return;
    }

    string path = configuredText("BIN", "");
    path += "/qvuserproxy";
    string work = workArgument();
    const char* args[] = {path.c_str(), "-f", work.c_str(), nullptr};
    dprintfx(D_MULTICLUSTER, "%s: Arguments to setpenv, argv[0] = %s, argv[1] = %s, argv[2] = %s.\n", myName(),
             args[0], args[1], args[2]);
    // An exec drops whatever stdio still holds in its buffers.
    fflush(nullptr);
    qvsetpenv(credential->userName().c_str(), ProcessArgs::SPAWNV | ProcessArgs::SPAWNPENV, environment.data(),
              args);
    // Reached only when the exec failed. errno is saved before the calls below can change it.
    int err = errno;
    dprintfToBuf(msg, D_CATALOG | D_ALWAYS, 57, 50, "%s2539-875 The exec of %s failed, errno = %ld (%s).\n",
                 prefix.c_str(), path.c_str(), (long)err, strerror(err));
    dprintfx(D_ALWAYS, "%s: %s\n", myName(), msg.c_str());
}
