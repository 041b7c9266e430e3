#pragma once

// File systems mounted for a test, as users meet them: ramfs, and exFAT through FUSE on a loop
// device, as older systems and some distributions mount exFAT cards. Mounting needs root and the
// tools; a test skips itself when they are missing.
#include "test_support.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

inline bool quietly(const std::string &command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A file system mounted at a folder of the test's, and unmounted when it goes.
struct test_mount {
    std::string folder;
    std::string loop_device; // the loop device under it, when there is one
    std::string image;

    test_mount() = default;
    test_mount(const test_mount &) = delete;
    test_mount &operator=(const test_mount &) = delete;
    ~test_mount() {
        if (!folder.empty()) {
            quietly("umount '" + folder + "'");
        }
        if (!loop_device.empty()) {
            quietly("losetup -d '" + loop_device + "'");
        }
        if (!image.empty()) {
            std::filesystem::remove(image);
        }
    }
};

// Mounts a ramfs, which keeps no extended attributes; false without root.
inline bool mount_ramfs(const std::string &folder, test_mount *mounted) {
    std::filesystem::create_directories(folder);
    if (geteuid() != 0 || !quietly("mount -t ramfs ramfs '" + folder + "'")) {
        return false;
    }
    mounted->folder = folder;
    return true;
}

// Makes a 64 MiB exFAT image beside the folder and mounts it there through exfat-fuse; false
// without root, a loop device, /dev/fuse or the tools (Debian: exfat-fuse, exfatprogs).
inline bool mount_exfat_fuse(const std::string &folder, test_mount *mounted) {
    std::filesystem::create_directories(folder);
    mounted->image = folder + ".img";
    if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0 ||
        !quietly("truncate -s 64M '" + mounted->image + "' && mkfs.exfat '" + mounted->image +
                 "'")) {
        return false;
    }
    char device[64] = {};
    std::string attach = "losetup -f --show '" + mounted->image + "'";
    std::FILE *pipe = popen(attach.c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    bool got = std::fgets(device, sizeof device, pipe) != nullptr;
    pclose(pipe);
    std::string loop = got ? std::string(device) : std::string();
    while (!loop.empty() && (loop.back() == '\n' || loop.back() == '\r')) {
        loop.pop_back();
    }
    if (loop.empty()) {
        return false;
    }
    mounted->loop_device = loop;
    if (!quietly("mount.exfat-fuse '" + loop + "' '" + folder + "'")) {
        return false;
    }
    mounted->folder = folder;
    return true;
}
