// The JSON report: one object per file, written as one line.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qelasf.h"

namespace qelasf_info {

using Json = nlohmann::ordered_json;

// {"file", "status", "status_text"} and, when record is given, every field
// of the record.
Json json_report(std::string_view path, int status, const asf_metainfos *record);

// One line of JSON; bytes that are not UTF-8 become U+FFFD.
std::string json_line(const Json &report);

} // namespace qelasf_info
