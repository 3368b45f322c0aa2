// The errnos the file layer words, each with the words a message gives it
// (the reason, and what to do), and the lines a failed step ends in: the
// table that the in-process tests over primitives that fail and the
// end-to-end tests over system calls that fail are both held to.
#pragma once

#include <cerrno>
#include <string>
#include <vector>

namespace errno_words {

struct errno_case {
    int err;
    const char* name;                  // as strace names it
    std::string zh, en;                // the reason
    std::string advice_zh, advice_en;  // none for a reason the tool knows no remedy for
};

inline const std::string copy_zh = "请把项目文件夹复制到“文档”或桌面等你能写入的地方，在那里运行。";
inline const std::string copy_en =
    "copy the project folder to a place you may write to (Documents, the desktop) and run it there";
inline const std::string check_zh = "请检查这个磁盘，或者把项目文件夹复制到别的磁盘上，在那里运行。";
inline const std::string check_en =
    "check the drive, or copy the project folder to another drive and run it there";

// clang-format off
inline const std::vector<errno_case> table = {
    {EACCES, "EACCES", "拒绝访问", "Permission denied", copy_zh, copy_en},
    {EPERM, "EPERM", "系统不允许这样做", "Operation not permitted", copy_zh, copy_en},
    {ENOENT, "ENOENT", "找不到这个文件或文件夹", "No such file or directory", "", ""},
    {ENOSPC, "ENOSPC", "磁盘空间不足", "No space left on device",
     "请在这个磁盘上腾出一些空间，再运行一次。", "free some space on the drive, then run again"},
    {EROFS, "EROFS", "这个磁盘是只读的（或有写保护）", "Read-only file system", copy_zh, copy_en},
    {EIO, "EIO", "读写磁盘时出错", "Input/output error", check_zh, check_en},
    {EFBIG, "EFBIG", "文件太大，这个磁盘放不下", "File too large", check_zh, check_en},
    {ELOOP, "ELOOP", "它经过的链接太多，或者几个链接互相指向，找不到真正的文件", "Too many levels of symbolic links",
     "请删掉这个链接，再运行一次。", "remove the link, then run again"},
    // The system's own words, for support, and no advice.
    {EXDEV, "EXDEV", "系统报告了一个错误（供技术支持参考：Invalid cross-device link）", "Invalid cross-device link", "", ""},
    {EMFILE, "EMFILE", "系统报告了一个错误（供技术支持参考：Too many open files）", "Too many open files", "", ""},
};
// clang-format on

// The lines of a run refused at a step on file: the old outputs stand.
inline std::string refused(const errno_case& w, const std::string& file, const std::string& eol = "\n") {
    return "draft2srt: 错误：无法写入 " + file + "：" + w.zh + "。" + w.advice_zh + eol +
           "draft2srt: error: cannot write " + file + ": " + w.en +
           (w.advice_en.empty() ? "" : "; " + w.advice_en) + eol;
}

// The lines of a run whose folder could not be flushed once both new files
// were in: nothing to do about them.
inline std::string flush_failed(const errno_case& w, const std::string& eol = "\n") {
    return "draft2srt: 错误：纯文本.txt 和 字幕.srt 已经替换好了，但把文件夹的改动写到磁盘上时出错：" + w.zh +
           "。" + eol + "draft2srt: error: cannot write 纯文本.txt and 字幕.srt: " + w.en +
           " while flushing the folder (the files were replaced)" + eol;
}

// The note of an old transcript that could not be removed once the new pair
// was in, kept under that hidden name.
inline std::string not_removed(const errno_case& w, const std::string& kept, const std::string& eol = "\n") {
    return "draft2srt: 纯文本.txt 已经替换好了，但旧文件没能删掉（" + w.zh + "），还留在 " + kept +
           " 里，可以把它删掉。" + eol +
           "draft2srt: 纯文本.txt was replaced, but the old one could not be removed (" + w.en +
           "); it is left as " + kept + ", which you may delete" + eol;
}

}  // namespace errno_words
