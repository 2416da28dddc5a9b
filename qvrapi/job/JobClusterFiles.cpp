// A job's cluster file lists and the names its files have on this cluster.
#include <vector>

#include "job/Job.h"

namespace {

bool listHasFiles(const ClusterFileList* list) {
    if (list == nullptr) return false;
    ClusterFileList::cursor_t cursor = nullptr;
    return const_cast<ClusterFileList*>(list)->next(cursor) != nullptr;
}

void append(QvObjectRef<ClusterFileList>& list, ClusterFile* file) {
    if (!list) list.reset(new ClusterFileList());
    ClusterFileList::cursor_t cursor = nullptr;
    list->insert_last(file, cursor);
}

// `name` made absolute under `home`, "." and ".." taken out by text; ".."
// at the root stays at the root. A relative name without a home has no
// name here (empty), which every file operation refuses.
string resolvedName(const string& name, const string& home) {
    std::string path = name.c_str();
    if ((path.empty() || path[0] != '/') && home.empty()) return string();
    if (path.empty() || path[0] != '/') path = std::string(home.c_str()) + "/" + path;
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(at, slash - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    std::string out;
    for (const std::string& part : parts) out += "/" + part;
    if (out.empty()) out = "/";
    return string(out.c_str());
}

void resolveList(ClusterFileList* list, const string& home) {
    if (list == nullptr) return;
    ClusterFileList::cursor_t cursor = nullptr;
    for (ClusterFile* file = list->next(cursor); file != nullptr; file = list->next(cursor)) {
        const string& remote = file->remoteName().empty() ? file->localName() : file->remoteName();
        file->resolvedRemoteName(resolvedName(remote, home));
    }
}

}  // namespace

bool Job::hasClusterInputFiles() const { return listHasFiles(_cluster_input_files.get()); }

bool Job::hasClusterOutputFiles() const { return listHasFiles(_cluster_output_files.get()); }

void Job::addClusterInputFile(ClusterFile* file) { append(_cluster_input_files, file); }

void Job::addClusterOutputFile(ClusterFile* file) { append(_cluster_output_files, file); }

void Job::resolveRemoteClusterFiles(const string& home) {
    resolveList(_cluster_input_files.get(), home);
    resolveList(_cluster_output_files.get(), home);
}
