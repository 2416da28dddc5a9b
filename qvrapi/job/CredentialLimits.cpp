// The owner's limits from the system: a PAM session of the owner opened in
// the child, whose session modules (pam_limits among them) set the
// process's limits. The library is loaded at run time, so a machine without
// it runs its steps with the limits they are given.
#include <dlfcn.h>

#include "job/Credential.h"

namespace {

// The few PAM entry points used, declared here: the build needs no PAM
// headers.
struct pam_message;
struct pam_response;
struct pam_conv {
    int (*conv)(int count, const struct pam_message** messages, struct pam_response** responses, void* data);
    void* data;
};
typedef struct pam_handle pam_handle_t;
typedef int (*pam_start_fn)(const char*, const char*, const struct pam_conv*, pam_handle_t**);
typedef int (*pam_session_fn)(pam_handle_t*, int);
typedef int (*pam_end_fn)(pam_handle_t*, int);
const int PAM_SUCCESS_CODE = 0;
const int PAM_SILENT_FLAG = 0x8000;
const int PAM_CONV_ERR_CODE = 19;

// No module of a session asks the owner anything; any question fails.
int refuseConversation(int, const struct pam_message**, struct pam_response** responses, void*) {
    if (responses != nullptr) *responses = nullptr;
    return PAM_CONV_ERR_CODE;
}

}  // namespace

int Credential::setLimitCredentials() {
    void* library = dlopen("libpam.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return DLOPEN_PAM_FAILED;
    pam_start_fn start = (pam_start_fn)dlsym(library, "pam_start");
    pam_session_fn open_session = (pam_session_fn)dlsym(library, "pam_open_session");
    pam_session_fn close_session = (pam_session_fn)dlsym(library, "pam_close_session");
    pam_end_fn end = (pam_end_fn)dlsym(library, "pam_end");
    if (start == nullptr || open_session == nullptr || close_session == nullptr || end == nullptr) {
        dlclose(library);
        return DLOPEN_PAM_FAILED;
    }
    struct pam_conv conversation = {refuseConversation, nullptr};
    pam_handle_t* handle = nullptr;
    int rc = start("quiverstack", _user_name.c_str(), &conversation, &handle);
    if (rc != PAM_SUCCESS_CODE || handle == nullptr) {
        if (handle != nullptr) end(handle, rc);
        dlclose(library);
        return PAM_OPEN_FAILED;
    }
    rc = open_session(handle, PAM_SILENT_FLAG);
    if (rc != PAM_SUCCESS_CODE) {
        end(handle, rc);
        dlclose(library);
        return PAM_SESSION_OPEN_FAILED;
    }
    // The limits are set; the session itself is not kept.
    close_session(handle, PAM_SILENT_FLAG);
    end(handle, PAM_SUCCESS_CODE);
    dlclose(library);
    return 0;
}
