// Every text the tool shows a person, in Chinese and in English, side by
// side in one table (messages.cpp): the errors, the line a waiting run
// prints, and what a console window of the program's own says at the end.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace draft2srt {

// One text in both languages.
struct bilingual {
    std::string zh, en;
};

// The same words in both languages: a file's or a folder's name, a number.
inline bilingual same(std::string s) { return {s, s}; }

enum class msg : unsigned char {
    // the run and the working folder
    working_folder_unknown,
    working_folder_too_long,
    working_folder_unopened,
    folder_gone,
    waiting,
    lock_timeout,
    no_memory,
    unexpected,
    // the draft
    draft_not_found,
    draft_renamed,
    draft_unreadable,
    draft_changed,
    draft_empty,
    draft_bom,
    draft_utf16,
    not_a_draft,
    draft_not_utf8,
    draft_cut_short,
    draft_malformed,
    draft_no_memory,
    // what is wrong in a draft's members (word(const draft_problem&));
    // not_a_draft too, for JSON that holds neither tracks nor materials
    draft_missing,
    draft_wrong_kind,
    draft_out_of_range,
    draft_end_out_of_range,
    draft_one_track,
    too_many_texts,
    // what is wrong where a draft is not JSON (after draft_malformed)
    json_syntax,
    json_extra_data,
    json_too_deep,
    json_surrogate,
    json_hex_digit,
    position,
    // the outputs
    write_failed,
    output_held,
    output_folder_too_long,
    flush_failed,
    stdout_failed,
    aftermath_written,
    aftermath_replaced,
    aftermath_old_kept,
    // what a run that replaced its files has to tell besides
    note_not_removed,
    note_put_back,
    note_put_back_replaced,
    note_left,
    note_left_several,
    note_removed,
    // the reasons a file could not be read or written
    reason_access_denied,
    reason_not_permitted,
    reason_not_found,
    reason_no_space,
    reason_read_only_fs,
    reason_device_error,
    reason_too_large,
    reason_link_loop,
    reason_held,
    reason_folder,
    reason_not_regular,
    reason_read_only,
    reason_other_owner,
    reason_same_file,
    reason_dangling_link,
    reason_link_unfollowed,
    reason_link_outside,
    reason_stdout_closed,
    reason_system,
    // what to do about a reason
    advice_copy_elsewhere,
    advice_free_space,
    advice_check_drive,
    advice_close_holder,
    advice_move_away,
    advice_read_only,
    advice_own_folder,
    advice_remove_link,
    advice_link_outside,
    // a console window of the program's own
    window_agreed,
    window_exported,
    window_counts_differ,
    window_untouched,
    window_untouched_one,
    window_nothing_written,
    key_prompt,
};

// A row of the table: the message's name (for the guide and the tests) and
// its two texts, where {1} … {9} stand for the arguments.
struct message_row {
    msg id;
    std::string_view name;
    std::string_view zh;
    std::string_view en;
};

// The whole table, in the order of msg.
std::span<const message_row> message_table();

// The message id with its arguments filled in, in both languages.
bilingual say(msg id, std::initializer_list<bilingual> args = {});

struct reason;
struct io_error;

// A reason the system gave, in the tool's words.
bilingual word(const reason& r);

// A failure of the system layer on an output or on standard output, with
// what it could not undo and what to do.
bilingual word(const io_error& e);

struct io_note;
struct draft_problem;

// A problem with the draft's members: what is wrong, where the user finds
// it, what to do, and its path for support.
bilingual word(const draft_problem& p);

// What a run that replaced its files tells besides. A put-back file is
// worded as still in place, or with replaced as put back and then replaced
// by this run's new file.
bilingual word(const io_note& n, bool replaced = false);

// The draft could not be opened or read for that reason: what to do.
bilingual word_unreadable_draft(const reason& r);

// The working folder could not be opened for that reason: what to do.
bilingual word_unopened_folder(const reason& r);

// A failure the tool words for a person, in both languages. what() is the
// English text.
struct tool_error : std::runtime_error {
    explicit tool_error(bilingual t) : std::runtime_error(t.en), text(std::move(t)) {}
    bilingual text;
    bool untouched = true;  // the outputs already there were left as they were
    // Which of the outputs stood before the run, for an untouched one (none
    // where the run never came to look).
    std::vector<std::string> present;
};

// The end of a line the tool prints, as the system's own programs end theirs.
#ifdef _WIN32
inline constexpr char line_end[] = "\r\n";
#else
inline constexpr char line_end[] = "\n";
#endif

// A note on standard error: "draft2srt: " and the Chinese text, then the
// same with the English text, each line ending in line_end.
std::string plain_lines(const bilingual& t);

}  // namespace draft2srt
