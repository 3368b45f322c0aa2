// Small file systems mounted for a test and unmounted after, as the users'
// drives are: exFAT through exfat-fuse (a USB drive: whole-second
// modification times, no change time, names in any case one file), ext4
// with 128-byte inodes (whole-second times: what mke2fs made of small
// file systems before e2fsprogs 1.46.4, and old ext2 and ext3 disks) on a
// loop device, and an overlay over a folder of /tmp. Each needs root and
// its tools; where one cannot be had, why_not() says why.
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "temp_folder.hpp"

namespace test_files {

class drive {
public:
    enum class kind { exfat, ext4_128_inodes, overlay };

    explicit drive(kind k) {
        if (geteuid() != 0) {
            why_ = "needs root";
            return;
        }
        fs::create_directories(mounted_);
        if (k == kind::overlay) {
            for (const char* d : {"lower", "upper", "work"}) fs::create_directories(space_ / d);
            mount("mount -t overlay overlay -o lowerdir=" + quoted(space_ / "lower") + ",upperdir=" +
                  quoted(space_ / "upper") + ",workdir=" + quoted(space_ / "work") + " " + quoted(mounted_));
            return;
        }
        const fs::path image = space_ / "drive.img";
        std::ofstream(image, std::ios::binary).close();
        fs::resize_file(image, 64 << 20);
        const std::string mkfs = k == kind::exfat ? "mkfs.exfat " : "mkfs.ext4 -q -I 128 ";
        if (sh(mkfs + quoted(image)) != 0) {
            why_ = "no " + mkfs + "(exfatprogs, e2fsprogs)";
            return;
        }
        int st = 0;
        const std::string out = sh("losetup -f --show " + quoted(image), st);
        device_ = out.substr(0, out.find('\n'));
        if (st != 0 || device_.empty()) {
            device_.clear();
            why_ = "no loop device";
            return;
        }
        mount((k == kind::exfat ? "mount.exfat-fuse " : "mount -t ext4 ") + device_ + " " + quoted(mounted_));
    }
    // A FUSE file system lets go of a file closed in this process a moment
    // later: unmounting is tried again for a while, then done lazily, so
    // that no mount outlives the test.
    ~drive() {
        if (mounted_ok_) {
            bool done = false;
            for (int i = 0; i < 50 && !(done = sh("umount " + quoted(mounted_)) == 0); ++i) usleep(100000);
            if (!done) sh("umount -l " + quoted(mounted_));
        }
        if (!device_.empty()) sh("losetup -d " + device_);
    }
    drive(const drive&) = delete;
    drive& operator=(const drive&) = delete;

    // Empty once mounted; otherwise why it is not.
    const std::string& why_not() const { return why_; }
    const fs::path& path() const { return mounted_; }

private:
    static std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }
    // Runs a shell command; its standard output, and its status in st.
    static std::string sh(const std::string& cmd, int& st) {
        std::string out;
        FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
        if (!p) {
            st = -1;
            return out;
        }
        char buf[256];
        for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        st = pclose(p);
        return out;
    }
    static int sh(const std::string& cmd) {
        int st = 0;
        sh(cmd, st);
        return st;
    }
    void mount(const std::string& cmd) {
        mounted_ok_ = sh(cmd) == 0;
        if (!mounted_ok_) why_ = "cannot mount: " + cmd;
    }

    Folder space_;
    fs::path mounted_ = space_ / "mnt";
    std::string device_, why_;
    bool mounted_ok_ = false;
};

}  // namespace test_files
