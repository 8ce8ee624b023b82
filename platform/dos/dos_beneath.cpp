// Host paths of folder drives reached beneath the drive's root folder.
//
// A listing and the host call that follows it are two moments: between them
// another program may put a symbolic link where a file or folder stood.  A
// host call given the whole path would follow that link wherever it leads,
// so every host call of a folder drive starts instead from an open handle of
// the root folder and takes the path one component at a time, each opened
// without following a link.  A link met on the way is read and its text
// resolved by the same walk (a relative one from the folder holding it, an
// absolute one only when it names a place inside the root), so links that
// stay inside the drive work as the listing shows them and nothing ever
// leads out: whatever is swapped in at whatever moment, the walk either
// stays beneath the root or fails.
#include <cerrno>
#include <deque>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos/dos_files_internal.h"

namespace {

// As many links as the host follows in one path.
constexpr int MOST_LINKS = 40;

// Closes the folder handles of a walk when it ends (the root's only when
// the walk opened it).
struct FolderStack {
    std::vector<int> fds;
    bool root_kept = false;
    ~FolderStack() {
        for (size_t at = root_kept ? 1 : 0; at < fds.size(); ++at) close(fds[at]);
    }
    int top() const { return fds.back(); }
    void push(int fd) { fds.push_back(fd); }
    void pop() {
        close(fds.back());
        fds.pop_back();
    }
    void to_root() {
        while (fds.size() > 1) pop();
    }
};

void push_parts(std::deque<std::string>* parts, const std::string& text) {
    std::deque<std::string> front;
    size_t start = 0;
    while (start <= text.size()) {
        size_t stop = text.find('/', start);
        if (stop == std::string::npos) stop = text.size();
        if (stop > start) front.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    parts->insert(parts->begin(), front.begin(), front.end());
}

// The part of host_path below root_real; false when it is not below it.
bool below_root(const std::string& root_real, const std::string& host_path, std::string* rest) {
    if (root_real == "/") {
        if (host_path.empty() || host_path[0] != '/') return false;
        *rest = host_path.substr(1);
        return true;
    }
    if (host_path.compare(0, root_real.size(), root_real) != 0) return false;
    if (host_path.size() == root_real.size()) {
        rest->clear();
        return true;
    }
    if (host_path[root_real.size()] != '/') return false;
    *rest = host_path.substr(root_real.size() + 1);
    return true;
}

// The text of the link name in folder, or false (errno set).
bool read_link(int folder, const std::string& name, std::string* text) {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t length = readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
        if (length < 0) return false;
        if (static_cast<size_t>(length) < buffer.size()) {
            text->assign(buffer.data(), static_cast<size_t>(length));
            return true;
        }
        if (buffer.size() >= 65536) {
            errno = ENAMETOOLONG;
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Where a link leads, as parts to walk: a relative text from the folder it
// is in, an absolute one from the root when it names a place inside it.
bool follow_link(const std::string& root_real, const std::string& text, FolderStack* folders,
                 std::deque<std::string>* parts) {
    if (text.empty()) {
        errno = ENOENT;
        return false;
    }
    if (text[0] != '/') {
        push_parts(parts, text);
        return true;
    }
    std::string rest;
    if (!below_root(root_real, text, &rest)) {
        errno = ENOENT;
        return false;
    }
    folders->to_root();
    push_parts(parts, rest);
    return true;
}

// Walks host_path beneath the root.  A way out of it (a link, "..") is a name
// that is not there for DOS: ENOENT.  With want_parent the walk stops at the
// folder holding the last component (*last gets its name, never a link
// followed); otherwise the last component is opened with flags.
int walk(const std::string& root_real, const std::string& host_path, bool want_parent, int flags, mode_t mode,
         std::string* last) {
    std::string rest;
    if (!below_root(root_real, host_path, &rest)) {
        errno = ENOENT;
        return -1;
    }
    FolderStack folders;
    int root = dosfs_root_handle(root_real);
    folders.root_kept = root >= 0;
    if (root < 0 && (root = open(root_real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0) return -1;
    folders.push(root);
    std::deque<std::string> parts;
    push_parts(&parts, rest);
    if (want_parent) {
        if (parts.empty()) {
            errno = EINVAL;  // the root has no folder above it here
            return -1;
        }
        *last = parts.back();
        parts.pop_back();
        if (*last == "." || *last == "..") {
            errno = EINVAL;
            return -1;
        }
    }
    int links = 0;
    while (!parts.empty()) {
        std::string part = std::move(parts.front());
        parts.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            if (folders.fds.size() == 1) {
                errno = ENOENT;  // above the root
                return -1;
            }
            folders.pop();
            continue;
        }
        const bool final = parts.empty() && !want_parent;
        // A folder on the way is opened with O_DIRECTORY: a link there (or
        // anything not a folder) fails with ENOTDIR instead of opening, so
        // what opens needs no look at what it is.
        int fd = final ? openat(folders.top(), part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                       : openat(folders.top(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const bool is_folder = fd >= 0 && (!final || (flags & O_DIRECTORY));
        struct stat info {};
        bool is_link = false;
        if (fd < 0) {
            // O_NOFOLLOW on a link: ELOOP (ENOTDIR with O_DIRECTORY); a link
            // with O_CREAT | O_EXCL: EEXIST.
            if (errno != ELOOP && errno != EEXIST && errno != ENOTDIR) return -1;
            int saved = errno;
            if (fstatat(folders.top(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode)) {
                errno = saved;
                return -1;
            }
            if (saved == EEXIST) return -1;  // the name is taken, by a link
            is_link = true;
        } else if (is_folder) {
            info.st_mode = S_IFDIR;
        } else if (final && (flags & O_PATH)) {
            if (fstat(fd, &info) != 0) {
                close(fd);
                return -1;
            }
            is_link = S_ISLNK(info.st_mode);
            if (is_link) close(fd);
        }
        if (is_link) {
            std::string text;
            if (++links > MOST_LINKS) {
                errno = ELOOP;
                return -1;
            }
            if (!read_link(folders.top(), part, &text) || !follow_link(root_real, text, &folders, &parts)) return -1;
            if (parts.empty()) parts.push_back(".");  // a link to the root itself
            continue;
        }
        if (final) return fd;
        if (!S_ISDIR(info.st_mode)) {
            close(fd);
            errno = ENOTDIR;
            return -1;
        }
        folders.push(fd);
    }
    // Everything walked: the folder reached is the answer.
    if (want_parent) {
        return openat(folders.top(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    return openat(folders.top(), ".", flags | O_CLOEXEC, mode);
}

}  // namespace

int dosfs_open_beneath(const std::string& root_real, const std::string& host_path, int flags, mode_t mode) {
    std::string unused;
    return walk(root_real, host_path, false, flags, mode, &unused);
}

int dosfs_open_parent_beneath(const std::string& root_real, const std::string& host_path, std::string* name) {
    return walk(root_real, host_path, true, 0, 0, name);
}
