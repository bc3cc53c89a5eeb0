/*
 * Builds the JSON object for one input and turns it into text. The object type keeps insertion
 * order, so the order of assignments in json_report is the order of keys in the output. Field
 * lists arrive as key and variant pairs, which add_fields converts through to_json.
 */
#include "json_report.h"

#include "record_view.h"

namespace qelasf_info {

namespace {

// Keeps a missing string (null) distinct from an empty one ("").
Json text_or_null(const char *s)
{
    return s != nullptr ? Json(std::string(s)) : Json(nullptr);
}

Json to_json(const Value &value)
{
    struct Converter {
        Json operator()(Text t) const { return text_or_null(t.s); }
        Json operator()(Flag f) const { return f.on; }
        Json operator()(FormatTag f) const { return f.tag; }
        Json operator()(std::int64_t v) const { return v; }
        Json operator()(std::uint64_t v) const { return v; }
    };
    return std::visit(Converter{}, value);
}

void add_fields(Json &object, const std::vector<Field> &fields, bool as_null = false)
{
    for (const Field &field : fields)
        object[std::string(field.key)] = as_null ? Json(nullptr) : to_json(field.value);
}

Json content_json(const asf_content *list)
{
    // An explicit array makes a list without entries print as [] instead of null; separate objects
    // also preserve repeated names.
    Json array = Json::array();
    for_each_node(list, [&array](const asf_content &entry) {
        array.push_back(Json{{"name", text_or_null(entry.name)}, {"value", text_or_null(entry.value)}});
    });
    return array;
}

template <typename Stream, typename FieldsFn>
Json streams_json(const Stream *list, FieldsFn fields_of)
{
    Json array = Json::array();
    for_each_node(list, [&](const Stream &stream) {
        Json object = Json::object();
        add_fields(object, fields_of(stream));
        array.push_back(std::move(object));
    });
    return array;
}

} // namespace

Json json_report(std::string_view path, int status, const asf_metainfos *record)
{
    Json report = Json::object();
    report["file"] = std::string(path);
    report["status"] = status;
    report["status_text"] = std::string(status_text(status));
    if (record == nullptr)
        return report;
    // Without fileinfo, a zeroed struct supplies just the keys, and the true argument writes null
    // so its zeros don't pass for data.
    if (record->fileinfo != nullptr)
        add_fields(report, fileinfo_fields(*record->fileinfo));
    else
        add_fields(report, fileinfo_fields(asf_fileinfo{}), true);
    report["content"] = content_json(record->content_list);
    report["video_streams"] = streams_json(record->video_streams, video_fields);
    report["audio_streams"] = streams_json(record->audio_streams, audio_fields);
    return report;
}

std::string json_line(const Json &report)
{
    // Indent -1 gives compact output, with newlines inside strings escaped; the default error
    // handler would throw on invalid UTF-8, for instance in a path.
    return report.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace qelasf_info
