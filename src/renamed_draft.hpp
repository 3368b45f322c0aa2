// The hint for a draft that is not found: one renamed by hand.
#pragma once

#include <optional>
#include <string>

#include "file_io.hpp"

namespace draft2srt {

// The name of a file in dir that is the draft's with one more extension of
// the kind Windows hides (draft_content.json.txt), as a draft renamed by
// hand is, looking right in File Explorer; the first such name in order.
std::optional<std::string> renamed_draft(const work_folder& dir);

}  // namespace draft2srt
