// The human-readable report: one block per file on standard output, one line
// per failure on standard error.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "qelasf.h"

namespace qelasf_info {

// Makes arbitrary bytes safe for a terminal: control characters (C0, DEL,
// C1), bidirectional overrides and bytes that are not UTF-8 become
// backslash escapes, a backslash becomes two; everything else passes as is.
// With quoted, the result is wrapped in double quotes and inner quotes are
// escaped.
std::string escape_text(std::string_view bytes, bool quoted = false);

void print_text_report(std::ostream &out, std::string_view path, const asf_metainfos &record);

// "qelasf-info: PATH: cannot open the file (status 6)"
void print_text_failure(std::ostream &err, std::string_view path, int status);

} // namespace qelasf_info
