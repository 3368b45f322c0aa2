/*
 * Holds the table of every message in Chinese and English and turns message ids, arguments and
 * structured errors into bilingual text. say finds a row by its msg value, which is also its index
 * in the table (checked at compile time), and fills the {1}…{9} placeholders of each language from
 * the matching member of each bilingual argument. The word overloads pick a message and its
 * arguments for a reason, an io_error, an io_note or a draft_problem, appending what the run left
 * behind and, through advise, what the user can do. The rows, parts and kind_texts arrays are
 * indexed by enum value, so a new msg or draft_part needs its entry at the matching position.
 */
#include "messages.hpp"

#include <cassert>
#include <iterator>

#include "draft_problem.hpp"
#include "file_io.hpp"

namespace draft2srt {

namespace {

// Each message's Chinese words are for a video maker: what happened and what
// to do, naming the files and the folder; the exact place, for those who
// want it, follows in brackets. The English line says the same more tersely.
// clang-format off
constexpr message_row rows[] = {
    {msg::working_folder_unknown, "working_folder_unknown",
     "无法确定程序所在的文件夹：{1}（它是不是被移动或删除了？）。请在项目文件夹里重新运行 draft2srt。",
     "cannot tell the working folder: {1} (was it moved or deleted?)"},
    {msg::working_folder_too_long, "working_folder_too_long",
     "项目文件夹的路径太长，系统无法处理。请把项目文件夹移到更靠上的位置（例如直接放在 D:\\ 下），或者把路径中的文件夹名改短。（供技术支持参考：路径长 {1} 字节）",
     "the working folder's path is too long for this system ({1} bytes); move the project folder higher up, or shorten its folders' names"},
    {msg::working_folder_unopened, "working_folder_unopened",
     "无法打开程序所在的文件夹：{1}。",
     "cannot open the working folder: {1}"},
    {msg::folder_gone, "folder_gone",
     "导出过程中项目文件夹被移动或删除了。请确认项目文件夹还在，再在里面运行一次。",
     "the project folder was moved or deleted while the export ran"},
    {msg::waiting, "waiting",
     "这个文件夹里另一个 draft2srt 正在运行，等它结束后再继续……",
     "waiting for another draft2srt in this folder to finish"},
    {msg::lock_timeout, "lock_timeout",
     "这个文件夹里另一个 draft2srt 过了 {1} 秒还没有结束。请等它结束后再运行一次。",
     "another draft2srt in this folder has not finished within {1} s; run again once it has"},
    {msg::no_memory, "no_memory",
     "导出需要的内存超过了系统能提供的。请关掉其他程序，再运行一次。",
     "the export needs more memory than the system could give; close other programs and run again"},
    {msg::unexpected, "unexpected",
     "发生了意外的错误。请再运行一次。（供技术支持参考：{1}）",
     "unexpected failure: {1}"},

    {msg::draft_not_found, "draft_not_found",
     "在文件夹 {1} 里找不到草稿 draft_content.json。请把 draft2srt.exe 放进有 draft_content.json 的项目文件夹里再运行。",
     "draft_content.json not found in {1}: run draft2srt in the project's folder"},
    {msg::draft_renamed, "draft_renamed",
     "在文件夹 {1} 里找不到 draft_content.json，但有一个 {2}：Windows 隐藏了它最后的扩展名，所以它看起来就是 draft_content.json。请先让文件资源管理器显示扩展名（Windows 10：点“查看”，勾选“文件扩展名”；Windows 11：点“查看”→“显示”→“文件扩展名”），再把它改名为 draft_content.json。",
     "draft_content.json not found in {1}, but {2} is there: Windows hides its last extension, so it looks like draft_content.json; first make File Explorer show extensions (Windows 10: View, tick File name extensions; Windows 11: View, Show, File name extensions), then rename it to draft_content.json"},
    {msg::draft_unreadable, "draft_unreadable",
     "无法读取草稿 draft_content.json：{1}。",
     "cannot read draft_content.json: {1}"},
    {msg::draft_changed, "draft_changed",
     "读取草稿 draft_content.json 的时候它被改动了（剪辑软件是不是正在保存？）。请等剪辑软件保存完，再运行一次。",
     "draft_content.json changed while it was read (is the editor saving it?); run again"},
    {msg::draft_empty, "draft_empty",
     "草稿 draft_content.json 是一个空文件。请在剪辑软件里打开项目、重新保存，再运行一次。",
     "draft_content.json: the file is empty; save the project again in the editor, then run again"},
    {msg::draft_bom, "draft_bom",
     "草稿 draft_content.json 的开头多了一个看不见的标记（BOM），草稿不能有它。请用记事本打开它，点“文件”→“另存为”，把“编码”选为“UTF-8”（不要选“带有 BOM 的 UTF-8”），保存后再运行。",
     "draft_content.json: the file begins with an invisible mark (a byte-order mark) that a draft must not have; open it in Notepad, choose File, Save as, set Encoding to \"UTF-8\" (not \"UTF-8 with BOM\") and save it"},
    {msg::draft_utf16, "draft_utf16",
     "草稿 draft_content.json 是 UTF-16 编码的文本。请把它另存为 UTF-8 编码，再运行。",
     "draft_content.json: the file is UTF-16 text; save the draft as UTF-8"},
    {msg::not_a_draft, "not_a_draft",
     "draft_content.json 不是 draft2srt 能读取的草稿：剪辑软件可能把项目保存成了加密或编码后的格式，也可能它是别的程序的文件。在剪辑软件里重新保存也不会改变这一点。",
     "draft_content.json: the file is not a draft that draft2srt can read (a video editor may store its project in an encoded form, or it is another program's file); saving the project again will not change that"},
    {msg::draft_not_utf8, "draft_not_utf8",
     "草稿 draft_content.json 已损坏：里面有不是 UTF-8 的内容。请在剪辑软件里重新保存项目，再运行一次。（供技术支持参考：第 {1} 字节）",
     "draft_content.json: not valid UTF-8 at byte {1}; save the project again in the editor, then run again"},
    {msg::draft_cut_short, "draft_cut_short",
     "草稿 draft_content.json 不完整，在中途就结束了（可能还没保存完，或者复制时被截断了）。请在剪辑软件里重新保存项目，或重新复制项目文件夹，再运行一次。（供技术支持参考：{1}）",
     "draft_content.json: {1}: the document ends too early (is the file cut short?); save the project again in the editor, then run again"},
    {msg::draft_malformed, "draft_malformed",
     "草稿 draft_content.json 已损坏，不是有效的草稿。请在剪辑软件里重新保存项目，再运行一次。（供技术支持参考：{1}，{2}）",
     "draft_content.json: {1}: {2}; save the project again in the editor, then run again"},
    {msg::draft_no_memory, "draft_no_memory",
     "读取草稿 draft_content.json 需要的内存超过了系统能提供的。请关掉其他程序，再运行一次。（供技术支持参考：停在第 {1} 字节，第 {2} 条字幕处）",
     "draft_content.json: reading it needs more memory than the system could give: it stopped at byte {1}, in text material {2}; close other programs and run again"},
    {msg::draft_missing, "draft_missing",
     "草稿 draft_content.json 里{1}没有{2}。请在剪辑软件里打开项目、重新保存，再运行一次。（供技术支持参考：缺少 {3}）",
     "draft_content.json: {1} has no {2} (missing: {3}); save the project again in the video editor, then run again"},
    {msg::draft_wrong_kind, "draft_wrong_kind",
     "草稿 draft_content.json 里{1}的格式不对。请在剪辑软件里打开项目、重新保存，再运行一次。（供技术支持参考：{2}）",
     "draft_content.json: {1} is not of the kind the export reads ({2}); save the project again in the video editor, then run again"},
    {msg::draft_out_of_range, "draft_out_of_range",
     "草稿 draft_content.json 里{1}超出了能处理的范围。请在剪辑软件里打开项目、重新保存，再运行一次。（供技术支持参考：{2}: the time value is not a finite number within 2^63 microseconds）",
     "draft_content.json: {1} is out of range ({2}: the time value is not a finite number within 2^63 microseconds); save the project again in the video editor, then run again"},
    {msg::draft_end_out_of_range, "draft_end_out_of_range",
     "草稿 draft_content.json 里{1}的结束时间太晚了：开始时间加上时长超出了能处理的范围。请在剪辑软件里打开项目、重新保存，再运行一次。（供技术支持参考：{2}: start plus duration is more than 2^63 microseconds）",
     "draft_content.json: {1} ends out of range ({2}: start plus duration is more than 2^63 microseconds); save the project again in the video editor, then run again"},
    {msg::draft_one_track, "draft_one_track",
     "草稿的时间线上不到两条轨道，而字幕的时间取自第 2 条轨道：这个项目可能还没有字幕。请先在剪辑软件里加上字幕，保存项目后再运行。（供技术支持参考：tracks has {1}）",
     "draft_content.json: tracks has {1}, but the captions are timed by the second track; add the captions in the video editor, save the project, then run again"},
    {msg::too_many_texts, "too_many_texts",
     "草稿里的字幕比第 2 条轨道上的片段多：有 {1} 条字幕，只有 {2} 个片段，第 {3} 条字幕没有时间。请在剪辑软件里检查第 2 条轨道，保存项目后再运行。",
     "draft_content.json: materials.texts has {1} but tracks[1].segments has {2}: text {3} has no segment; check the second track in the video editor"},

    {msg::json_syntax, "json_syntax",
     "语法错误",
     "syntax error"},
    {msg::json_extra_data, "json_extra_data",
     "文档结束后还有多余的内容",
     "unexpected text after the end of the document"},
    {msg::json_too_deep, "json_too_deep",
     "嵌套超过 {1} 层",
     "nested deeper than {1} levels"},
    {msg::json_surrogate, "json_surrogate",
     "\\u 转义里有不成对的代理项",
     "\\u escape with an unpaired surrogate"},
    {msg::json_hex_digit, "json_hex_digit",
     "\\u 转义后面不是四位十六进制数字",
     "\\u escape without four hex digits"},
    {msg::position, "position",
     "第 {1} 行第 {2} 列",
     "line {1}, column {2}"},

    {msg::write_failed, "write_failed",
     "无法写入 {1}：{2}。",
     "cannot write {1}: {2}"},
    {msg::output_held, "output_held",
     "无法替换 {1}：{2}。",
     "cannot replace {1}: {2}"},
    {msg::output_folder_too_long, "output_folder_too_long",
     "无法写入 {1}：文件夹的路径太长，系统无法处理。请把项目文件夹移到更靠上的位置（例如直接放在 D:\\ 下），或者把路径中的文件夹名改短。（供技术支持参考：路径长 {2} 字节）",
     "cannot write {1}: the folder's path is too long for this system ({2} bytes); move the project folder higher up, or shorten its folders' names"},
    {msg::flush_failed, "flush_failed",
     "{1} 已经替换好了，但把文件夹的改动写到磁盘上时出错：{2}。",
     "cannot write {1}: {2} while flushing the folder (the files were replaced)"},
    {msg::stdout_failed, "stdout_failed",
     "无法写入标准输出：{1}。两个文件都已经写好了。",
     "cannot write to standard output: {1}"},
    {msg::aftermath_written, "aftermath_written",
     "{1} 已经写入了。",
     "; {1} was written"},
    {msg::aftermath_replaced, "aftermath_replaced",
     "{1} 已被替换，旧的保存在 {2} 里。",
     "; {1} was replaced, the old one is kept as {2}"},
    {msg::aftermath_old_kept, "aftermath_old_kept",
     "旧的 {1} 保存在 {2} 里。",
     "; the old {1} is kept as {2}"},
    {msg::note_not_removed, "note_not_removed",
     "{1} 已经替换好了，但旧文件没能删掉（{3}），还留在 {2} 里，可以把它删掉。",
     "{1} was replaced, but the old one could not be removed ({3}); it is left as {2}, which you may delete"},
    {msg::note_put_back, "note_put_back",
     "文件夹里原来没有 {1}，已经把之前某次导出失败时留下的旧备份 {2} 放回原处，改名为 {1}。",
     "{1} was missing: the old copy {2}, left by an earlier export that failed, was put back as {1}"},
    {msg::note_put_back_replaced, "note_put_back_replaced",
     "文件夹里原来没有 {1}，之前某次导出失败时留下的旧备份 {2} 已经换成了这次新写好的 {1}。",
     "{1} was missing: the old copy {2}, left by an earlier export that failed, was replaced by the new {1}"},
    {msg::note_left, "note_left",
     "文件夹里还有一个旧的 {1} 备份 {2}（之前某次导出失败时留下的），不需要的话可以放心删除。",
     "the folder still holds an old copy of {1}, {2}, left by an earlier export that failed; you may delete it if you do not need it"},
    {msg::note_left_several, "note_left_several",
     "文件夹里还有 {3} 个旧的 {1} 备份：{2}（之前导出失败时留下的），不需要的话可以放心删除。",
     "the folder still holds {3} old copies of {1}, {2}, left by earlier exports that failed; you may delete them if you do not need them"},
    {msg::note_removed, "note_removed",
     "上次没有完成的运行留下的 {1} 临时文件 {2} 已经删掉了。",
     "removed what an earlier run that did not finish left of {1}: {2}"},

    {msg::reason_access_denied, "reason_access_denied",
     "拒绝访问",
     "Permission denied"},
    {msg::reason_not_permitted, "reason_not_permitted",
     "系统不允许这样做",
     "Operation not permitted"},
    {msg::reason_not_found, "reason_not_found",
     "找不到这个文件或文件夹",
     "No such file or directory"},
    {msg::reason_no_space, "reason_no_space",
     "磁盘空间不足",
     "No space left on device"},
    {msg::reason_read_only_fs, "reason_read_only_fs",
     "这个磁盘是只读的（或有写保护）",
     "Read-only file system"},
    {msg::reason_device_error, "reason_device_error",
     "读写磁盘时出错",
     "Input/output error"},
    {msg::reason_too_large, "reason_too_large",
     "文件太大，这个磁盘放不下",
     "File too large"},
    {msg::reason_link_loop, "reason_link_loop",
     "它经过的链接太多，或者几个链接互相指向，找不到真正的文件",
     "Too many levels of symbolic links"},
    {msg::reason_held, "reason_held",
     "它正被另一个程序（播放器、剪辑软件）打开着",
     "it is open in another program"},
    {msg::reason_folder, "reason_folder",
     "同名的是一个文件夹",
     "it is a folder"},
    {msg::reason_not_regular, "reason_not_regular",
     "同名的不是普通的文件",
     "it is not a regular file"},
    {msg::reason_read_only, "reason_read_only",
     "它被设为只读",
     "it is read-only"},
    {msg::reason_other_owner, "reason_other_owner",
     "它属于另一个用户，而在这个文件夹里只有文件的所有者才能替换它",
     "it belongs to another user, and in this folder only a file's owner may replace it"},
    {msg::reason_same_file, "reason_same_file",
     "它通过链接和 {1} 是同一个文件",
     "it is the same file as {1}"},
    {msg::reason_dangling_link, "reason_dangling_link",
     "它是一个链接，指向的文件不存在",
     "it is a link to a file that does not exist"},
    {msg::reason_link_unfollowed, "reason_link_unfollowed",
     "它是一个链接，但系统无法确定它指向的是哪个文件",
     "it is a link, and the system cannot tell which file it points to"},
    {msg::reason_link_outside, "reason_link_outside",
     "它是一个链接，指向项目文件夹以外的 {1}，而 draft2srt 只在项目文件夹里写文件",
     "it is a link to {1}, outside the project folder, and draft2srt writes only in the project folder"},
    {msg::reason_stdout_closed, "reason_stdout_closed",
     "标准输出没有打开",
     "standard output is not open"},
    {msg::reason_system, "reason_system",
     "系统报告了一个错误（供技术支持参考：{1}）",
     "{1}"},

    {msg::advice_copy_elsewhere, "advice_copy_elsewhere",
     "请把项目文件夹复制到“文档”或桌面等你能写入的地方，在那里运行。",
     "copy the project folder to a place you may write to (Documents, the desktop) and run it there"},
    {msg::advice_free_space, "advice_free_space",
     "请在这个磁盘上腾出一些空间，再运行一次。",
     "free some space on the drive, then run again"},
    {msg::advice_check_drive, "advice_check_drive",
     "请检查这个磁盘，或者把项目文件夹复制到别的磁盘上，在那里运行。",
     "check the drive, or copy the project folder to another drive and run it there"},
    {msg::advice_close_holder, "advice_close_holder",
     "请在那个程序里关掉它，再运行一次。",
     "close it there, then run again"},
    {msg::advice_move_away, "advice_move_away",
     "请把它改名或移走，再运行一次。",
     "rename it or move it away, then run again"},
    {msg::advice_read_only, "advice_read_only",
     "请在文件资源管理器里右键单击它，选择“属性”，取消勾选“只读”，再运行一次。",
     "right-click it, choose Properties, clear Read-only, then run again"},
    {msg::advice_own_folder, "advice_own_folder",
     "请把项目文件夹复制到你自己的文件夹里，在那里运行。",
     "copy the project folder into a folder of your own and run it there"},
    {msg::advice_remove_link, "advice_remove_link",
     "请删掉这个链接，再运行一次。",
     "remove the link, then run again"},
    {msg::advice_link_outside, "advice_link_outside",
     "请删掉这个链接，或者把它指向的文件移进项目文件夹，再运行一次。",
     "remove the link, or move the file it points to into the project folder, then run again"},

    {msg::window_agreed, "window_agreed",
     "完全一致：导出了 {1} 条字幕，第二条轨道上正好也有 {2} 个片段，一一对应。",
     "All agree: exported {1}, one for each of the {2} on the second track."},
    {msg::window_exported, "window_exported",
     "纯文本.txt 和 字幕.srt 已经写好，在这个文件夹里：",
     "纯文本.txt and 字幕.srt are written, in this folder:"},
    {msg::window_counts_differ, "window_counts_differ",
     "注意：导出了 {1} 条字幕，但第二条轨道上有 {2} 个片段，最后 {3} 个片段没有字幕。请检查字幕和时间是否对得上。",
     "Note: exported {1}, but the second track has {2}: the last {3} no caption. Check that the captions and times line up."},
    {msg::window_untouched, "window_untouched",
     "原有的 纯文本.txt 和 字幕.srt 都保持原样，没有改动。",
     "The 纯文本.txt and 字幕.srt already there were left as they were."},
    {msg::window_untouched_one, "window_untouched_one",
     "原有的 {1} 保持原样，没有改动；{2} 没有写入。",
     "The {1} already there was left as it was; {2} was not written."},
    {msg::window_nothing_written, "window_nothing_written",
     "纯文本.txt 和 字幕.srt 都没有写入。",
     "Neither 纯文本.txt nor 字幕.srt was written."},
    {msg::key_prompt, "key_prompt",
     "按任意键关闭窗口",
     "press any key to close this window"},
};
// clang-format on

// The words a problem with the draft's members is told in: where it is,
// as the user finds it, and what is missing or wrong there.
struct part_words {
    // Must equal this entry's index in parts, because word(draft_problem) looks the words up by
    // the part's value; parts_in_order enforces it.
    draft_part part;
    std::string_view zh, en;
};

// clang-format off
constexpr part_words parts[] = {
    {draft_part::other,      "导出要读的一项内容", "a member the export reads"},
    {draft_part::tracks,     "轨道",               "tracks"},
    {draft_part::track,      "轨道",               "track"},
    {draft_part::segments,   "片段列表",           "segments"},
    {draft_part::segment,    "片段",               "segment"},
    {draft_part::time_range, "时间范围",           "time range"},
    {draft_part::start,      "开始时间",           "start"},
    {draft_part::duration,   "时长",               "duration"},
    {draft_part::materials,  "素材",               "materials"},
    {draft_part::texts,      "字幕列表",           "texts"},
    {draft_part::text,       "字幕",               "text"},
    {draft_part::content,    "文字内容",           "content"},
};

// Where a problem is: {1} the track's number, {2} the segment's or the
// text's; and a part of it, {1} where and {2} the part.
constexpr std::string_view in_draft[2] = {"", "the draft"};
// Only {1} is used; callers pass an empty second argument, which the template never reads.
constexpr std::string_view on_track[2] = {"第 {1} 条轨道", "track {1}"};
constexpr std::string_view on_segment[2] = {"第 {1} 条轨道上的第 {2} 个片段", "segment {2} of track {1}"};
// Only {2} is used, so word(draft_problem) passes an empty first argument to keep the caption's
// number in second place.
constexpr std::string_view on_text[2] = {"第 {2} 条字幕", "caption {2}"};
constexpr std::string_view part_of[2] = {"{1}的{2}", "the {2} of {1}"};
// No {1}: a problem outside any track or caption is named by its part alone, e.g. "the tracks",
// and the "the draft" of in_draft is dropped.
constexpr std::string_view part_of_draft[2] = {"{2}", "the {2}"};

// A value's kind, as the detail for support names it (in both languages).
constexpr std::string_view kind_texts[] = {
    "an object", "an array", "a number", "a string", "a boolean", "null", "a non-empty object", "a non-empty string",
};
// clang-format on

constexpr bool parts_in_order() {
    // Each entry's part must equal its position, so that parts[static_cast<std::size_t>(p.part)]
    // in word(draft_problem) finds the words for that very part.
    for (std::size_t i = 0; i < std::size(parts); ++i)
        if (static_cast<std::size_t>(parts[i].part) != i) return false;
    return true;
}
// Order and count together make parts a complete lookup for every value from 0 up to content.
static_assert(parts_in_order() && std::size(parts) == static_cast<std::size_t>(draft_part::content) + 1,
              "every part of a draft has its words, in the order of draft_part");
// kind_texts is indexed by p.expected and p.found in word(draft_problem); this keeps every
// json_kind up to non_empty_string within the array.
static_assert(std::size(kind_texts) == static_cast<std::size_t>(json_kind::non_empty_string) + 1);

// Same check for the message table: say indexes rows by the id itself, without searching.
constexpr bool in_order() {
    for (std::size_t i = 0; i < std::size(rows); ++i)
        if (static_cast<std::size_t>(rows[i].id) != i) return false;
    return true;
}
static_assert(in_order(), "the table has one row for each message, in the order of msg");
// With in_order, each msg value up to key_prompt has exactly one row, at its own index.
static_assert(std::size(rows) == static_cast<std::size_t>(msg::key_prompt) + 1, "every message has a row");

// The template with {1} … {9} replaced by the arguments.
std::string fill(std::string_view text, std::initializer_list<bilingual> args, std::string bilingual::*lang) {
    std::string out;
    // The 32 extra bytes are only a guess for the arguments' length, to spare some reallocations;
    // the result is correct whatever its size.
    out.reserve(text.size() + 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // i + 2 < size keeps the digit and the closing brace within the text before they are read.
        if (text[i] == '{' && i + 2 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9' &&
            text[i + 2] == '}') {
            // Digit '1' selects the first argument (index 0), '9' the ninth.
            const auto n = static_cast<std::size_t>(text[i + 1] - '1');
            assert(n < args.size());
            // Where assert is compiled out, a placeholder with no argument is left out of the
            // result.
            if (n < args.size()) out += (args.begin() + n)->*lang;
            // Skips the digit and the brace; the loop's ++i then moves past the '}'.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

// Exposes the rows in msg order.
std::span<const message_row> message_table() { return rows; }

// Two lines, Chinese first, each prefixed with the program's name and ended with line_end.
std::string plain_lines(const bilingual& t) {
    return "draft2srt: " + t.zh + line_end + "draft2srt: " + t.en + line_end;
}

// The row is found by index, which in_order guarantees; each language takes its own member of each
// argument, so counted's {"2", "2 segments"} puts the bare number into the Chinese text and the
// noun phrase into the English one.
bilingual say(msg id, std::initializer_list<bilingual> args) {
    const message_row& r = rows[static_cast<std::size_t>(id)];
    return {fill(r.zh, args, &bilingual::zh), fill(r.en, args, &bilingual::en)};
}

// Words a reason in both languages. Every listed cause except system and path_too_long has a
// message of its own; same_file and link_outside also carry r.text, the other file's name.
bilingual word(const reason& r) {
    switch (r.why) {
        // These two have no wording of their own and fall through to reason_system, which shows
        // r.text as it stands.
        case cause::system:
        case cause::path_too_long:
            break;
        case cause::access_denied:
            return say(msg::reason_access_denied);
        case cause::not_permitted:
            return say(msg::reason_not_permitted);
        case cause::not_found:
            return say(msg::reason_not_found);
        case cause::no_space:
            return say(msg::reason_no_space);
        case cause::read_only_fs:
            return say(msg::reason_read_only_fs);
        case cause::device_error:
            return say(msg::reason_device_error);
        case cause::too_large:
            return say(msg::reason_too_large);
        case cause::link_loop:
            return say(msg::reason_link_loop);
        case cause::held:
            return say(msg::reason_held);
        case cause::folder:
            return say(msg::reason_folder);
        case cause::not_regular:
            return say(msg::reason_not_regular);
        case cause::read_only:
            return say(msg::reason_read_only);
        case cause::other_owner:
            return say(msg::reason_other_owner);
        case cause::same_file:
            return say(msg::reason_same_file, {same(r.text)});
        case cause::dangling_link:
            return say(msg::reason_dangling_link);
        case cause::link_unfollowed:
            return say(msg::reason_link_unfollowed);
        case cause::link_outside:
            return say(msg::reason_link_outside, {same(r.text)});
        case cause::stdout_closed:
            return say(msg::reason_stdout_closed);
        // A folder_gone reason reuses the top-level folder_gone message, so the user reads the
        // same sentence wherever the folder vanished.
        case cause::folder_gone:
            return say(msg::folder_gone);
    }
    // Reached by system, path_too_long and any value outside the listed causes.
    return say(msg::reason_system, {same(r.text)});
}

namespace {

// File names, joined in each language's way.
bilingual joined(const std::vector<std::string>& names, std::string_view zh, std::string_view en) {
    // Puts the separator only between names: an empty list gives two empty strings, one name gives
    // just that name, and {"a", "b"} with " 和 " and " and " gives "a 和 b" and "a and b".
    bilingual t;
    for (const std::string& n : names) {
        if (!t.zh.empty()) {
            t.zh += zh;
            t.en += en;
        }
        t.zh += n;
        t.en += n;
    }
    return t;
}

// Adds what to do about the cause, where the tool knows.
void advise(bilingual& t, cause c) {
    // Every listed cause either sets a or returns, so this initial value is used only for a value
    // outside the switch.
    msg a = msg::advice_check_drive;
    switch (c) {
        case cause::access_denied:
        case cause::not_permitted:
        case cause::read_only_fs:
            a = msg::advice_copy_elsewhere;
            break;
        case cause::no_space:
            a = msg::advice_free_space;
            break;
        case cause::device_error:
        case cause::too_large:
            a = msg::advice_check_drive;
            break;
        case cause::held:
            a = msg::advice_close_holder;
            break;
        case cause::folder:
        case cause::not_regular:
            a = msg::advice_move_away;
            break;
        case cause::read_only:
            a = msg::advice_read_only;
            break;
        case cause::other_owner:
            a = msg::advice_own_folder;
            break;
        case cause::same_file:
        case cause::dangling_link:
        case cause::link_unfollowed:
        case cause::link_loop:
            a = msg::advice_remove_link;
            break;
        case cause::link_outside:
            a = msg::advice_link_outside;
            break;
        // No advice for these causes: the message already says what to do, or the tool has nothing
        // to suggest, and t is returned as it was.
        case cause::system:
        case cause::not_found:
        case cause::path_too_long:
        case cause::stdout_closed:
        case cause::folder_gone:
            return;
    }
    const bilingual w = say(a);
    // The Chinese messages advised here already end in a full stop, so the advice follows as a new
    // sentence; the English line is one sentence, joined with "; ".
    t.zh += w.zh;
    t.en += "; " + w.en;
}

}  // namespace

// Chooses the main message by the cause and then the step that failed, appends one aftermath
// sentence for each entry of e.left in their order, and ends with advice for the cause. The
// English aftermath texts begin with "; ", so they continue the English line, while the Chinese
// ones are whole sentences.
bilingual word(const io_error& e) {
    bilingual t;
    const bilingual file = same(e.file);
    // Nothing the run made can be found any more: that is the whole story.
    if (e.why.why == cause::folder_gone) return say(msg::folder_gone);
    if (e.why.why == cause::path_too_long) {
        // The number shown is the byte length of the path in e.why.text, as the message's "bytes"
        // says.
        t = say(msg::output_folder_too_long, {file, same(std::to_string(e.why.text.size()))});
    } else {
        switch (e.step) {
            case io_step::replace:
                t = say(msg::output_held, {file, word(e.why)});
                break;
            case io_step::flush:
                // A failed flush names every file in e.flushed rather than only e.file, since all
                // of them were already replaced.
                t = say(msg::flush_failed, {joined(e.flushed, " 和 ", " and "), word(e.why)});
                break;
            case io_step::write_stdout:
                // Both files are in place: there is nothing to do about them.
                return say(msg::stdout_failed, {word(e.why)});
            case io_step::open:
            case io_step::read:
            case io_step::write:
                t = say(msg::write_failed, {file, word(e.why)});
                break;
        }
    }
    // Each left_behind tells what became of one file before the failure: written, replaced with
    // the old one kept, or only the old one kept.
    for (const left_behind& l : e.left) {
        bilingual a;
        switch (l.what) {
            case left_behind::kind::written:
                a = say(msg::aftermath_written, {same(l.file)});
                break;
            case left_behind::kind::replaced:
                a = say(msg::aftermath_replaced, {same(l.file), same(l.kept_as)});
                break;
            case left_behind::kind::old_kept:
                a = say(msg::aftermath_old_kept, {same(l.file), same(l.kept_as)});
                break;
        }
        t.zh += a.zh;
        t.en += a.en;
    }
    // After a failed flush the files are already replaced, so no advice about them follows;
    // write_stdout has already returned.
    if (e.step != io_step::flush) advise(t, e.why.why);
    return t;
}

// Words a note about a file's old copies, joining their names with "、" in Chinese and ", " in
// English. replaced matters only for put_back: it tells whether the old copy was put back or was
// then replaced by the new file.
bilingual word(const io_note& n, bool replaced) {
    const bilingual file = same(n.file), kept = joined(n.kept, "、", ", ");
    switch (n.what) {
        case io_note::kind::not_removed:
            return say(msg::note_not_removed, {file, kept, word(n.why)});
        case io_note::kind::put_back:
            return say(replaced ? msg::note_put_back_replaced : msg::note_put_back, {file, kept});
        case io_note::kind::removed:
            return say(msg::note_removed, {file, kept});
        // A left note falls through to the wording by count below.
        case io_note::kind::left:
            break;
    }
    // One copy takes the singular wording; any other count, 0 included, takes the plural one with
    // the count as {3}, e.g. "3 old copies".
    if (n.kept.size() == 1) return say(msg::note_left, {file, kept});
    return say(msg::note_left_several, {file, kept, same(std::to_string(n.kept.size()))});
}

// The reason's words go inside the message, and advice for its cause follows.
bilingual word_unreadable_draft(const reason& r) {
    bilingual t = say(msg::draft_unreadable, {word(r)});
    advise(t, r.why);
    return t;
}

// Used by main when the working folder cannot be opened: the reason's words, then advice for its
// cause.
bilingual word_unopened_folder(const reason& r) {
    bilingual t = say(msg::working_folder_unopened, {word(r)});
    advise(t, r.why);
    return t;
}

namespace {

// Fills a two-entry template: index 0 in Chinese, index 1 in English.
bilingual both(const std::string_view (&t)[2], std::initializer_list<bilingual> args) {
    return {fill(t[0], args, &bilingual::zh), fill(t[1], args, &bilingual::en)};
}

// Turns a zero-based index into the number a user counts by: index 0 becomes "1".
bilingual number_from_1(std::size_t i) { return same(std::to_string(i + 1)); }

// "1 entry", "5 entries": how the detail for support counts.
bilingual entries(std::size_t n) { return same(std::to_string(n) + (n == 1 ? " entry" : " entries")); }

}  // namespace

// Names where in the draft the problem is and what part of it is at fault. Where is the innermost
// element with a known index: a caption, then a segment, then a track, else the draft itself. If
// the problem is that element itself, thing is just where; otherwise it is the part of where, or
// the part alone outside any track or caption. Example: track 1, segment 4, part start gives where
// "segment 5 of track 2" and thing "the start of segment 5 of track 2".
bilingual word(const draft_problem& p) {
    const part_words& w = parts[static_cast<std::size_t>(p.part)];
    const bilingual part{std::string(w.zh), std::string(w.en)};
    // The innermost element that holds the problem, by its number.
    bilingual where;
    bool element = false;  // the problem is of that element itself
    // A caption index is checked first, so where it is set, the track and segment indices do not
    // shape where.
    if (p.text != draft_problem::npos) {
        where = both(on_text, {same(""), number_from_1(p.text)});
        element = p.part == draft_part::text;
    } else if (p.segment != draft_problem::npos) {
        where = both(on_segment, {number_from_1(p.track), number_from_1(p.segment)});
        element = p.part == draft_part::segment;
    } else if (p.track != draft_problem::npos) {
        where = both(on_track, {number_from_1(p.track), same("")});
        element = p.part == draft_part::track;
    } else {
        where = both(in_draft, {});
    }
    // A segment problem also carries its track, so checking the track and caption indices covers
    // every element.
    const bool in_element = p.track != draft_problem::npos || p.text != draft_problem::npos;
    // Tells whether the problem is of the element as a whole, so thing names it plainly instead of
    // as a part of itself.
    const bilingual thing = element ? where : both(in_element ? part_of : part_of_draft, {where, part});
    const bilingual path = same(p.path);
    switch (p.what) {
        case draft_fault::none:
        case draft_fault::not_a_draft:
            break;
        case draft_fault::missing:
            // where and part stay separate: "track 2 has no segments", or at the top "the draft
            // has no tracks", which in Chinese reads "草稿 draft_content.json 里没有轨道" since
            // in_draft's Chinese is empty.
            return say(msg::draft_missing, {where, part, path});
        case draft_fault::wrong_kind:
            // The detail gives the path and the expected and found kinds from kind_texts, in
            // English in both languages, e.g. "…: expected an array, found an object".
            return say(
                msg::draft_wrong_kind,
                {thing,
                 same(p.path + ": expected " + std::string(kind_texts[static_cast<std::size_t>(p.expected)]) +
                      ", found " + std::string(kind_texts[static_cast<std::size_t>(p.found)]))});
        case draft_fault::out_of_range:
            return say(msg::draft_out_of_range, {thing, path});
        case draft_fault::end_out_of_range:
            // The end belongs to the element as a whole, so where is used rather than thing.
            return say(msg::draft_end_out_of_range, {where, path});
        case draft_fault::too_few_tracks:
            // The count shows in both languages as "1 entry" or "0 entries".
            return say(msg::draft_one_track, {entries(p.count)});
        case draft_fault::too_many_texts:
            // {1} is the bare caption count in Chinese and "N entries" in English. {3} is the
            // first caption with no segment: with 5 captions and 3 segments, captions at indices 0
            // to 2 have segments, so the one at index 3, shown as "4", is named.
            return say(msg::too_many_texts, {{std::to_string(p.count), entries(p.count).en},
                                             same(std::to_string(p.segments)),
                                             number_from_1(p.segments)});
    }
    // Reached by none, not_a_draft and any value outside the listed faults.
    return say(msg::not_a_draft);
}

}  // namespace draft2srt
