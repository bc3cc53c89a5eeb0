// The fields of a qelasf record as one table per record part, shared by the
// text printer and the JSON builder so that both show the same fields under
// the same names in the same order.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "qelasf.h"

namespace qelasf_info {

// A text of the record; s is NULL when the library left the text out.
struct Text {
    const char *s;
};

// A yes/no flag.
struct Flag {
    bool on;
};

// A WAVE format tag, shown in hex and decimal.
struct FormatTag {
    std::uint32_t tag;
};

using Value = std::variant<Text, Flag, FormatTag, std::int64_t, std::uint64_t>;

struct Field {
    std::string_view key;   // JSON member name (the record member's name)
    std::string_view label; // text label
    Value value;
    std::string_view unit = {}; // text suffix, e.g. "bytes"
};

std::vector<Field> fileinfo_fields(const asf_fileinfo &info);
std::vector<Field> video_fields(const asf_videostream &stream);
std::vector<Field> audio_fields(const asf_audiostream &stream);

// The status of qelasf_get_metainfos() in words, e.g. "cannot open the file".
std::string_view status_text(int status);

// Calls fn on every node of one of the record's singly linked lists.
template <typename Node, typename Fn>
void for_each_node(const Node *head, Fn &&fn)
{
    for (const Node *node = head; node != nullptr; node = node->next)
        fn(*node);
}

template <typename Node>
std::size_t count_nodes(const Node *head)
{
    std::size_t n = 0;
    for_each_node(head, [&n](const Node &) { ++n; });
    return n;
}

} // namespace qelasf_info
