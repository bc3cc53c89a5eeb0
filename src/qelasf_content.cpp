// Content metadata: the content list, typed attribute values, and the
// content description, extended content description, metadata and metadata
// library objects that fill it.
#include <strings.h>

#include "qelasf_support.h"

namespace {

using qelasf::ContentList;
using qelasf::OwnedText;
using qelasf::read_le;

// Turns the payloads of four ASF metadata objects into a linked list of name and value texts, and
// offers a release and a lookup for that list. Each parser starts a byte counter at the object's
// size and hands it to its reads, so nested lengths are judged against what is left of the object.
// Typed values pass through parse_content_attribute and decode_value to add_content_text, while
// the content description, whose fields are plain text, goes straight to the last. A nonzero code
// ends the object at once, but entries added before it stay in the list, so the list still has to
// be freed after a failure.
constexpr char kTag[] = "qelasf_content";

// Sites of the content list and the attribute decoder.
constexpr int kEntryNameReleaseLine = 48;
constexpr int kEntryValueReleaseLine = 49;
constexpr int kEntryReleaseLine = 50;
constexpr int kEntryAllocLine = 64;
constexpr int kEntryAllocFailedLog = 66;
constexpr int kValueTooLongLog = 158;
// The returned codes are the negated number after their log site: the message is logged as 158 and
// the code is -159. Being nonzero, they stop the callers.
constexpr int kValueTooLongCode = -159;
constexpr int kByteArrayTooLongLog = 171;
constexpr int kBoolLengthLog = 187;
constexpr int kBoolAllocLine = 192;
constexpr int kBoolAllocFailedLog = 194;
constexpr int kBoolAllocFailedCode = -195;
constexpr int kDwordLengthLog = 216;
constexpr int kDwordLengthCode = -217;
constexpr int kQwordLengthLog = 227;
constexpr int kQwordLengthCode = -228;
constexpr int kWordLengthLog = 238;
constexpr int kWordLengthCode = -239;
constexpr int kAttributeFailedLog = 263;
constexpr int kAttributeValueReleaseLine = 264;

// Sites of the extended content description.
constexpr int kDescriptorNameLengthLog = 279;
constexpr int kDescriptorNameLog = 285;
constexpr int kDescriptorTypeLog = 290;
constexpr int kDescriptorValueLengthLog = 296;
constexpr int kDescriptorAttributeLog = 303;
constexpr int kDescriptorFailedLog = 311;
constexpr int kDescriptorNameReleaseLine = 312;
constexpr int kDescriptorCountLog = 325;
constexpr int kDescriptorObjectFailedLog = 333;
constexpr int kExtendedRemainingLog = 338;

// Sites of the content description.
constexpr int kLengthsReadLog = 98;
constexpr int kDescriptionRemainingLog = 138;
constexpr int kDescriptionFailedLog = 146;

// The limit is inclusive: 4096 bytes are still turned into text, 4097 are stepped over without
// failing the object.
constexpr uint32_t kMaxByteArray = 4096;
constexpr size_t kBoolTextSize = 11;  // every digit of a 32-bit value and the terminator

// The 16-bit base matches the width of the type field in the stream. The decoder switches on the
// raw number, so a value outside this list is legal input and reaches the default branch.
enum AttributeType : uint16_t { kUnicode = 0, kByteArray = 1, kBool = 2, kDword = 3, kQword = 4, kWord = 5 };

// ---- content list --------------------------------------------------------------

void add_content_text(const char *name, const char *value, ContentList &list) {
    // A null value is how a skipped attribute arrives here, so this test is what keeps it out of
    // the list. An empty value is dropped as well, but an empty name that is not null still makes
    // an entry.
    if (!name || !value || !*value) return;
    asf_content *entry = qelasf::alloc_zeroed<asf_content>(kTag, kEntryAllocLine);
    // Nothing is reported to the caller: the parse goes on without this one entry and can still
    // return 0.
    if (!entry) {
        asf_log("asf_add_content_text", kEntryAllocFailedLog, ASF_LEVEL_ERROR, "calloc failed");
        return;
    }
    asf_setstring(&entry->name, name);
    asf_setstring(&entry->value, value);
    list.append(entry);
}

// ---- attribute values ------------------------------------------------------------

constexpr char kAttribute[] = "asf_parse_content_attribute";

// The skip call is not given the counter, so it is lowered here by hand, and only after success.
// The check in parse_content_attribute is what makes the subtraction valid: with 10 bytes left and
// a length of 12 it would wrap to 4294967294, and the parsers would believe that much was still to
// come.
int skip_value(FILE *stream, uint32_t len, uint32_t *remaining) {
    const int rc = asf_skip_bytes(stream, len);
    if (rc != 0) return rc;
    *remaining -= len;  // the caller has checked len against the counter
    return 0;
}

// Writes the number as decimal text, so a set flag becomes "1", the text
// asf_find_bitrate_mode_from_content looks for. Unlike the fixed-length number types, an odd
// length is no error here: the value is stepped over and the object goes on.
int read_bool(FILE *stream, uint32_t len, char **slot, uint32_t *remaining) {
    if (len != 2 && len != 4) {
        asf_log(kAttribute, kBoolLengthLog, ASF_LEVEL_WARN, "parsing attribute: unsupported data-len for data-type BOOL: %u",
                len);
        return skip_value(stream, len, remaining);
    }
    *slot = static_cast<char *>(slab_dcalloc(1, kBoolTextSize, kTag, kBoolAllocLine));
    if (!*slot) {
        asf_log(kAttribute, kBoolAllocFailedLog, ASF_LEVEL_ERROR, "calloc failed");
        return kBoolAllocFailedCode;
    }
    // Four bytes suffice because the length test above lets only 2 and 4 through; that test has to
    // stay ahead of the read.
    uint8_t raw[4];
    const int rc = asf_read_bytes(stream, raw, len, remaining);
    // The buffer is already in *slot at this point. It belongs to the OwnedText in
    // parse_content_attribute, so it must not be freed here.
    if (rc != 0) return rc;
    // With a length of 2 only the first two bytes of raw are filled, so the wider load would take
    // in unset ones. The low byte comes first: 01 00 gives 1.
    const uint32_t value = len == 2 ? qelasf::load_le<uint16_t>(raw) : qelasf::load_le<uint32_t>(raw);
    qelasf::format_decimal(*slot, kBoolTextSize, value);
    return 0;
}

// A number type of fixed length; any other length is refused before reading.
int read_fixed(FILE *stream, uint32_t len, uint32_t expected, int log_line, int code, const char *type_name,
               int (*reader)(FILE *, char **, uint32_t *), char **slot, uint32_t *remaining) {
    if (len != expected) {
        asf_log(kAttribute, log_line, ASF_LEVEL_WARN, "parsing attribute: unsupported data-len for data-type %s: %u",
                type_name, len);
        // The value's bytes have not been consumed, so the stream still stands in front of them.
        // That is acceptable only because the code travels up and ends the object; turning this
        // into a success would make the next field start in the wrong place.
        return code;
    }
    return reader(stream, slot, remaining);
}

// Reads one value as text into *slot; a value that is skipped leaves none.
int decode_value(FILE *stream, uint16_t type, uint32_t len, char **slot, uint32_t *remaining) {
    // Success does not imply a text: the branches that skip return 0 and leave *slot as it was,
    // and add_content_text then drops the attribute.
    switch (type) {
    case kUnicode:
        return asf_read_wchar_string(stream, len, slot, remaining);
    case kByteArray:
        if (len <= kMaxByteArray) return asf_read_array_string(stream, len, slot, remaining);
        asf_log(kAttribute, kByteArrayTooLongLog, ASF_LEVEL_WARN,
                "parsing attribute: unsupported data-len for data-type BYTE_ARRAY: %u", len);
        return skip_value(stream, len, remaining);
    case kBool:
        return read_bool(stream, len, slot, remaining);
    case kDword:
        return read_fixed(stream, len, 4, kDwordLengthLog, kDwordLengthCode, "DWORD", asf_read_dword_string, slot,
                          remaining);
    case kQword:
        return read_fixed(stream, len, 8, kQwordLengthLog, kQwordLengthCode, "QWORD", asf_read_qword_string, slot,
                          remaining);
    case kWord:
        return read_fixed(stream, len, 2, kWordLengthLog, kWordLengthCode, "WORD", asf_read_word_string, slot,
                          remaining);
    default:  // GUID and every type this library does not know
        return skip_value(stream, len, remaining);
    }
}

// Shared by the extended content description and both metadata objects. The name stays the
// caller's; the value lives in a local owner, so a partly filled one is released on failure too.
int parse_content_attribute(FILE *stream, const char *name, uint16_t type, uint32_t len, uint32_t *remaining,
                            ContentList &list) {
    // Has to come before decoding, since skip_value subtracts the length without a test of its
    // own. With 10 bytes left and a length of 12, nothing is read and -159 is returned.
    if (*remaining < len) {
        asf_log(kAttribute, kValueTooLongLog, ASF_LEVEL_WARN, "parsing attribute: max_size(%lu) < data_len(%u)",
                static_cast<unsigned long>(*remaining), len);
        return kValueTooLongCode;
    }
    OwnedText value(kTag, kAttributeValueReleaseLine);
    const int rc = decode_value(stream, type, len, value.slot(), remaining);
    if (rc != 0) {
        asf_log(kAttribute, kAttributeFailedLog, ASF_LEVEL_ERROR, "parsing attribute: failed (%d) with attribute: %s",
                rc, name ? name : "(none)");
        return rc;
    }
    add_content_text(name, value.get(), list);
    return 0;
}

// ---- extended content description ------------------------------------------------

constexpr char kExtended[] = "asf_parse_extended_content_description";
constexpr char kDescriptor[] = "asf_parse_content_descriptor";

// The fields are read in stream order: name length, name, type, value length, value. The steps
// cannot be swapped, as each read starts where the one before stopped. The name goes into the
// caller's owner, so the early returns need no cleanup here.
int read_descriptor(FILE *stream, uint32_t *remaining, OwnedText &name, ContentList &list) {
    uint16_t name_length = 0, type = 0, value_length = 0;
    int rc = read_le(stream, name_length, remaining);
    if (rc != 0) {
        asf_log(kDescriptor, kDescriptorNameLengthLog, ASF_LEVEL_ERROR, "reading Descriptor Name Length failed (%d)", rc);
        return rc;
    }
    if ((rc = asf_read_wchar_string(stream, name_length, name.slot(), remaining)) != 0) {
        asf_log(kDescriptor, kDescriptorNameLog, ASF_LEVEL_ERROR, "reading Descriptor Name failed (%d)", rc);
        return rc;
    }
    if ((rc = read_le(stream, type, remaining)) != 0) {
        asf_log(kDescriptor, kDescriptorTypeLog, ASF_LEVEL_ERROR, "reading Descriptor Value Data Type failed (%d)", rc);
        return rc;
    }
    if ((rc = read_le(stream, value_length, remaining)) != 0) {
        asf_log(kDescriptor, kDescriptorValueLengthLog, ASF_LEVEL_ERROR, "reading Descriptor Value Length failed (%d)",
                rc);
        return rc;
    }
    // The value length is 16 bits wide in this object and is widened for the call; metadata
    // records use the full 32 bits.
    if ((rc = parse_content_attribute(stream, name.get(), type, value_length, remaining, list)) != 0) {
        asf_log(kDescriptor, kDescriptorAttributeLog, ASF_LEVEL_ERROR, "asf_parse_content_attribute failed (%d)", rc);
        return rc;
    }
    return 0;
}

// ---- metadata and metadata library -----------------------------------------------

// The two objects share one layout and one parser; only names and sites differ.
struct MetadataKind {
    const char *function;
    int count_log, record_log, name_log, attribute_log, object_log, remaining_log;
    // The name is released under the first site when a record succeeds and under the second when
    // the parse leaves early.
    int record_release_line, failure_release_line;
    // Both messages are used as format strings with exactly one argument, an int code here and an
    // unsigned count in the next, so a changed text must keep its one matching conversion.
    const char *object_message;
    const char *remaining_message;
};

// The values are matched to the fields by position alone, and swapping two of the numbers would
// still compile. Note that object_log (397) comes before remaining_log (389), so the row is not in
// rising order.
constexpr MetadataKind kMetadata = {
    "asf_parse_metadata_object", 362, 369, 378, 382, 397, 389, 385, 398,
    "parsing metadata object failed (%d)", "remaining bytes in metadata object: %u",
};
constexpr MetadataKind kMetadataLibrary = {
    "asf_parse_metadata_library_object", 418, 425, 434, 438, 453, 445, 441, 454,
    "parsing metadata library object failed (%d)", "remaining bytes in metadata library object: %u",
};

// Four 16-bit fields and one 32-bit field: 4 * 2 + 4 = 12 bytes, with the last field at offset 8.
constexpr uint32_t kRecordFixedSize = 12;

// Unlike a content descriptor, a record gives both lengths and the type in its fixed part, ahead
// of the name. One read therefore fetches them all, and the name and value follow.
int read_metadata_record(const MetadataKind &kind, FILE *stream, uint32_t *remaining, OwnedText &name,
                         ContentList &list) {
    uint8_t raw[kRecordFixedSize];
    int rc = asf_read_bytes(stream, raw, sizeof raw, remaining);
    if (rc != 0) {
        asf_log(kind.function, kind.record_log, ASF_LEVEL_ERROR, "reading Description Record failed (%d)", rc);
        return rc;
    }
    // Reserved or Language List Index (0) and Stream Number (2) are not kept.
    const uint16_t name_length = qelasf::load_le<uint16_t>(raw + 4);
    const uint16_t type = qelasf::load_le<uint16_t>(raw + 6);
    // Can be far larger than the object itself; parse_content_attribute compares it with the
    // counter before using it.
    const uint32_t data_length = qelasf::load_le<uint32_t>(raw + 8);
    if ((rc = asf_read_wchar_string(stream, name_length, name.slot(), remaining)) != 0) {
        asf_log(kind.function, kind.name_log, ASF_LEVEL_ERROR, "reading Description Record Name Length failed (%d)", rc);
        return rc;
    }
    if ((rc = parse_content_attribute(stream, name.get(), type, data_length, remaining, list)) != 0) {
        asf_log(kind.function, kind.attribute_log, ASF_LEVEL_ERROR, "asf_parse_content_attribute failed");
        return rc;
    }
    return 0;
}

// Reads a 16-bit count and then that many records, stopping at the first failure. A count of 0 is
// valid and leaves the list untouched.
int parse_metadata(const MetadataKind &kind, FILE *stream, uint32_t size, ContentList &list) {
    uint32_t remaining = size;
    uint16_t count = 0;
    int rc = read_le(stream, count, &remaining);
    if (rc != 0) {
        asf_log(kind.function, kind.count_log, ASF_LEVEL_ERROR, "reading Description Records Count failed (%d)", rc);
        return rc;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // A fresh owner for each round, so a name cannot carry over into the next record. The
        // early return below releases it under the failure site.
        OwnedText name(kTag, kind.failure_release_line);
        rc = read_metadata_record(kind, stream, &remaining, name, list);
        if (rc != 0) {
            asf_log(kind.function, kind.object_log, ASF_LEVEL_ERROR, kind.object_message, rc);
            return rc;
        }
        // Releases the name now, under the record's own site, before the end of the scope would do
        // so under the failure site.
        name.reset(kind.record_release_line);
    }
    // Extra bytes after the last record earn only a warning. They are skipped so that the stream
    // ends up at the end of the object, where the next one begins.
    if (remaining != 0) {
        asf_log(kind.function, kind.remaining_log, ASF_LEVEL_WARN, kind.remaining_message, remaining);
        qelasf::skip_rest(stream, &remaining);
    }
    return 0;
}

}  // namespace

// ---- internal forms used by the header walk ------------------------------------------

int qelasf::parse_content_description(FILE *stream, uint32_t size, ContentList &list) {
    constexpr char kFunction[] = "asf_parse_content_description";
    struct Field {
        const char *name;
        int release_line;
    };
    // The order is that of the stream, since the index picks both the length and the name. Moving
    // a row would file one field's text under another's name.
    constexpr Field kFields[] = {
        {"Title", 111}, {"Author", 117}, {"Copyright", 123}, {"Comment", 129}, {"Rating", 135},
    };
    constexpr uint32_t kFieldCount = sizeof kFields / sizeof kFields[0];

    uint32_t remaining = size;
    // The five 16-bit lengths stand together in front of the texts, 10 bytes in all, so they are
    // read first and kept for the loop.
    uint8_t lengths[2 * kFieldCount];
    int rc = asf_read_bytes(stream, lengths, sizeof lengths, &remaining);
    if (rc != 0) {
        asf_log(kFunction, kLengthsReadLog, ASF_LEVEL_ERROR, "reading content description failed (%d)", rc);
        asf_log(kFunction, kDescriptionFailedLog, ASF_LEVEL_ERROR, "parsing content description failed (%d)", rc);
        return rc;
    }
    for (uint32_t i = 0; i < kFieldCount; ++i) {
        OwnedText text(kTag, kFields[i].release_line);
        rc = asf_read_wchar_string(stream, load_le<uint16_t>(lengths + 2 * i), text.slot(), &remaining);
        if (rc != 0) {
            asf_log(kFunction, kDescriptionFailedLog, ASF_LEVEL_ERROR, "parsing content description failed (%d)", rc);
            return rc;
        }
        // A field without text adds no entry, so the list can hold fewer than five entries after a
        // success.
        add_content_text(kFields[i].name, text.get(), list);
    }
    if (remaining != 0) {
        asf_log(kFunction, kDescriptionRemainingLog, ASF_LEVEL_WARN, "remaining bytes in content description: %u",
                remaining);
        skip_rest(stream, &remaining);
    }
    return 0;
}

int qelasf::parse_extended_content_description(FILE *stream, uint32_t size, ContentList &list) {
    uint32_t remaining = size;
    uint16_t count = 0;
    int rc = read_le(stream, count, &remaining);
    if (rc != 0) {
        asf_log(kExtended, kDescriptorCountLog, ASF_LEVEL_ERROR, "reading Content Descriptors Count failed (%d)", rc);
        return rc;
    }
    for (uint32_t i = 0; i < count; ++i) {
        OwnedText name(kTag, kDescriptorNameReleaseLine);
        rc = read_descriptor(stream, &remaining, name, list);
        if (rc != 0)
            asf_log(kDescriptor, kDescriptorFailedLog, ASF_LEVEL_ERROR, "parsing content descriptor: failed (%d)", rc);
        // Runs on success and failure alike, between the two failure messages. That is why the
        // code is tested twice instead of returning from the first test.
        name.reset(kDescriptorNameReleaseLine);
        if (rc != 0) {
            asf_log(kExtended, kDescriptorObjectFailedLog, ASF_LEVEL_ERROR, "asf_parse_content_descriptor failed (%d)",
                    rc);
            return rc;
        }
    }
    if (remaining != 0) {
        asf_log(kExtended, kExtendedRemainingLog, ASF_LEVEL_WARN, "remaining bytes in extended content description: %u",
                remaining);
        skip_rest(stream, &remaining);
    }
    return 0;
}

int qelasf::parse_metadata_object(FILE *stream, uint32_t size, ContentList &list) {
    return parse_metadata(kMetadata, stream, size, list);
}

int qelasf::parse_metadata_library_object(FILE *stream, uint32_t size, ContentList &list) {
    return parse_metadata(kMetadataLibrary, stream, size, list);
}

// ---- exported forms -------------------------------------------------------------------

extern "C" {

// The list object works on the head pointer inside the record, so the entries belong to the record
// and outlive this call. The record must not be null.
QELASF_API int asf_parse_content_description(FILE *stream, uint32_t size, asf_metainfos *record) {
    ContentList list(&record->content_list);
    return qelasf::parse_content_description(stream, size, list);
}

QELASF_API int asf_parse_extended_content_description(FILE *stream, uint32_t size, asf_metainfos *record) {
    ContentList list(&record->content_list);
    return qelasf::parse_extended_content_description(stream, size, list);
}

QELASF_API int asf_parse_metadata_object(FILE *stream, uint32_t size, asf_metainfos *record) {
    ContentList list(&record->content_list);
    return qelasf::parse_metadata_object(stream, size, list);
}

QELASF_API int asf_parse_metadata_library_object(FILE *stream, uint32_t size, asf_metainfos *record) {
    ContentList list(&record->content_list);
    return qelasf::parse_metadata_library_object(stream, size, list);
}

// Takes the head by value, so the caller's own pointer still holds the old address afterwards and
// must be cleared or dropped. A null head does nothing.
QELASF_API void asf_free_content_list(asf_content *head) {
    while (head) {
        // The link has to be saved first, because the entry that holds it is freed before the loop
        // moves on.
        asf_content *next = head->next;
        qelasf::release(head->name, kTag, kEntryNameReleaseLine);
        qelasf::release(head->value, kTag, kEntryValueReleaseLine);
        slab_cbcontext_free(head, kTag, kEntryReleaseLine);
        head = next;
    }
}

// Variable rate wins whatever the order: "IsVBR" with "1" returns at once, while "IsCBR" is only
// remembered until the end of the list. A list with IsCBR = 1 followed by IsVBR = 1 thus gives
// "vbr". The result is a constant string that must not be freed, or null when neither flag is set.
QELASF_API const char *asf_find_bitrate_mode_from_content(const asf_content *head) {
    bool cbr = false;
    for (const asf_content *e = head; e; e = e->next) {
        // Keeps null texts away from strcasecmp, which needs two real strings.
        if (!e->name || !e->value) continue;
        if (strcasecmp(e->name, "IsVBR") == 0 && strcasecmp(e->value, "1") == 0) return "vbr";
        if (strcasecmp(e->name, "IsCBR") == 0 && strcasecmp(e->value, "1") == 0) cbr = true;
    }
    return cbr ? "cbr" : nullptr;
}

}  // extern "C"
