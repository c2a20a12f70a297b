// A small tmpfs mounted over a folder for the life of the object, so that a test can fill a real file system.
// Mounting needs root: when it cannot be done, mounted is false and why says so (the test then skips).
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <utility>

struct SmallTmpfs {
    SmallTmpfs(std::string folder, const char* size) : path(std::move(folder)) {
        if (geteuid() != 0) {
            why = "mounting a tmpfs needs root";
        } else if (mount("tmpfs", path.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
            why = "cannot mount a tmpfs here";
        } else {
            mounted = true;
        }
    }
    ~SmallTmpfs() {
        if (mounted) umount2(path.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    std::string path;
    std::string why;
    bool mounted = false;
};
