// Checks of the built-in codec name tables: their shape (counts, key form,
// ordering, uniqueness) and every name that callers depend on exactly.
#include <gtest/gtest.h>

#include <string.h>

#include "qelasf_codec_tables.h"

namespace {

using qelasf::kAudioCodecNameCount;
using qelasf::kAudioCodecNames;
using qelasf::kVideoCodecNameCount;
using qelasf::kVideoCodecNames;

// Changes only the ASCII letters a-z, so the result does not depend on the locale, as toupper
// would. 'x' becomes 'X', while '1', '_' and ' ' come back unchanged.
char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Equal as FourCC keys: same length, A-Z compared without case, every other
// character (blanks included) compared exactly.
bool same_key(const char *a, const char *b) {
    // The lengths must match before the loop runs, because the loop stops only at the terminator
    // of a and would otherwise read past the end of a shorter b. This is also what makes trailing
    // blanks count: "Y8" has length 2 and "Y8  " has length 4, so they differ at once.
    if (strlen(a) != strlen(b)) return false;
    for (; *a; ++a, ++b)
        if (fold(*a) != fold(*b)) return false;
    // Reached when a is used up; with equal lengths b ends at the same place, so no tail is left
    // uncompared.
    return true;
}

// Scans the table from the start and returns the name of the first row whose key matches under
// same_key. That answer is unambiguous only while no two keys are equal ignoring case, which a
// test below checks. The pointer belongs to the table, and nullptr means no row matched.
const char *video_name(const char *fourcc) {
    for (const auto &row : kVideoCodecNames)
        if (same_key(row.key, fourcc)) return row.name;
    return nullptr;
}

// Compares tags for equality over the whole table, so the lookup does not rely on the rows being
// sorted and never settles for a neighbouring tag.
const char *audio_name(uint16_t tag) {
    for (const auto &row : kAudioCodecNames)
        if (row.tag == tag) return row.name;
    return nullptr;
}

// Pins the exact table sizes, so adding or removing a row makes this fail until the number here is
// changed as well.
TEST(CodecTables, Counts) {
    EXPECT_EQ(kVideoCodecNameCount, 346u);
    EXPECT_EQ(kAudioCodecNameCount, 155u);
}

// Names may repeat here, unlike in the audio table: "DVC " and "DVCP" share one, for example. Only
// the keys have to be unique.
TEST(CodecTables, VideoKeysAreFourCharsAndUniqueIgnoringCase) {
    for (unsigned i = 0; i < kVideoCodecNameCount; ++i) {
        const char *key = kVideoCodecNames[i].key;
        // Short codes have to be stored padded with blanks to reach four characters, as in "Y8  "
        // or "RGB ".
        EXPECT_EQ(strlen(key), 4u) << "row " << i;
        // A null name ends the test here, since the next check reads its first character.
        ASSERT_NE(kVideoCodecNames[i].name, nullptr) << key;
        EXPECT_NE(kVideoCodecNames[i].name[0], '\0') << key;
        // Starting at i + 1 compares each pair once and never a key with itself; 346 rows give 346
        // * 345 / 2 = 59685 pairs. Rows "mJPG" and "MJPG" together would fail.
        for (unsigned j = i + 1; j < kVideoCodecNameCount; ++j)
            EXPECT_FALSE(same_key(key, kVideoCodecNames[j].key))
                << "\"" << key << "\" and \"" << kVideoCodecNames[j].key << "\"";
    }
}

TEST(CodecTables, AudioTagsAscendingAndNamesDistinct) {
    for (unsigned i = 0; i < kAudioCodecNameCount; ++i) {
        ASSERT_NE(kAudioCodecNames[i].name, nullptr) << kAudioCodecNames[i].tag;
        EXPECT_NE(kAudioCodecNames[i].name[0], '\0') << kAudioCodecNames[i].tag;
        // Row 0 has no predecessor, and i - 1 would wrap around because i is unsigned.
        if (i > 0) {
            // Strictly less, so this one comparison of neighbours proves both the order and that
            // no tag occurs twice.
            EXPECT_LT(kAudioCodecNames[i - 1].tag, kAudioCodecNames[i].tag) << "row " << i;
        }
        // Compares the characters rather than the pointers, and case and punctuation count: "Ogg
        // Vorbis 1" and "Ogg Vorbis 1+" are distinct names.
        for (unsigned j = i + 1; j < kAudioCodecNameCount; ++j)
            EXPECT_STRNE(kAudioCodecNames[i].name, kAudioCodecNames[j].name)
                << kAudioCodecNames[i].tag << " and " << kAudioCodecNames[j].tag;
    }
    // The two ends of the 16-bit range must both have a row, at the first and last positions that
    // the ascending order gives them.
    EXPECT_EQ(kAudioCodecNames[0].tag, 0x0000);
    EXPECT_EQ(kAudioCodecNames[kAudioCodecNameCount - 1].tag, 0xFFFF);
}

// The key is looked up ignoring case, but the name must match byte for byte, including a trailing
// blank such as the one in "Darim Vision DVMPEG ".
struct VideoCase { const char *fourcc; const char *name; };

// Names fixed exactly, including the rule-based families. A few lookups use
// another mix of case than the stored key, and a few keys end in blanks.
constexpr VideoCase kVideoCases[] = {
    {"WMV1", "Windows Media Video V7"}, {"WMV2", "Windows Media Video V8"},
    {"WMV3", "Windows Media Video V9"}, {"wmv3", "Windows Media Video V9"},
    {"WMVP", "Windows Media Video V9"}, {"wMvP", "Windows Media Video V9"},
    {"WVC1", "Windows Media Video V9 Advanced Profile"}, {"WMVA", "Windows Media Video"},
    {"mJPG", "IBM Motion JPEG w/ Huffman Tables"}, {"MJPG", "IBM Motion JPEG w/ Huffman Tables"},
    {"DIVX", "DivX v4 (OpenDivX / Project Mayo)"}, {"divx", "DivX v4 (OpenDivX / Project Mayo)"},
    {"I263", "FFmpeg I263 decoder"}, {"i263", "FFmpeg I263 decoder"},
    {"MP4S", "Microsoft S-Mpeg 4 version 3 (MP4S)"},
    {"M4S2", "Microsoft Fully Compliant MPEG-4 v2 simple profile (M4S2)"},
    {"RV20", "RealVideo 2.0"}, {"rv30", "RealVideo 3.0"},
    {"TMOT", "Horizons Technology TrueMotion S"},
    {"VIVO", "Vivo H.263 v2.00"}, {"VIV2", "Vivo H.263"},
    {"cvid", "Radius Cinepak"}, {"CVID", "Radius Cinepak"},
    {"dvsd", "IEC 61834 and SMPTE 314M DVC/DV Video"},
    {"DVC ", "IEC 61834 and SMPTE 314M DVC/DV Video"},
    {"DVCP", "IEC 61834 and SMPTE 314M DVC/DV Video"},
    {"BLZ0", "FFmpeg MPEG-4"}, {"MP4V", "FFmpeg MPEG-4"},
    {"MPG1", "FFmpeg MPEG 1/2"}, {"MPG2", "FFmpeg MPEG 1/2"},
    {"TY0N", "Tecomac Low-Bit Rate Codec"}, {"TV10", "Tecomac Low-Bit Rate Codec"},
    {"VTLP", "Alaris VideoGramPiX"}, {"VGPX", "Alaris VideoGramPiX"},
    {"MPG4", "Microsoft MPEG-4"},
    {"MP42", "Microsoft S-Mpeg 4 version 2 (MP42)"},
    {"MP43", "Microsoft S-Mpeg 4 version 3 (MP43)"},
    {"DIV3", "DivX v3 MPEG-4 Low-Motion"}, {"DX50", "DivX v5"}, {"XVID", "XviD MPEG-4"},
    {"_BIT", "BI_BITFIELDS (Raw RGB)"}, {"_JPG", "JPEG compressed"},
    {"_PNG", "PNG compressed W3C/ISO/IEC (RFC-2083)"}, {"_RAW", "Full Frames (Uncompressed)"},
    {"_RGB", "Raw RGB Bitmap"}, {"_RL4", "(RLE 4bpp RGB)"}, {"_RL8", "(RLE 8bpp RGB)"},
    {"BGR ", "Raw RGB32"}, {"RGB ", "Raw BGR32"},
    {"DIB ", "Device Independent Bitmap"}, {"RLE ", "Microsoft Run Length Encoder"},
    {"IAN ", "Intel Indeo 4 (RDX)"}, {"RVX ", "Intel RDX (RVX )"},
    {"SMC ", "Apple Graphics (SMC )"}, {"Y8  ", "Grayscale video"},
    {"Q1.0", "Q-Team's QPEG 1.0"}, {"Q1.1", "Q-Team's QPEG 1.1"},
    {"QPEG", "Q-Team QPEG 1.0"}, {"qpeq", "Q-Team QPEG 1.1"},
    {"ABYR", "Kensington ?ABYR?"}, {"XXAN", "?XXAN?"},
    {"DVMA", "Darim Vision DVMPEG "}, {"VDTZ", "Darim Vison VideoTizer YUV"},
    {"IYUV", "Planar YUV format (8-bpp Y plane, followed by 8-bpp 22 U and V planes)"},
    // H260 to H269
    {"H260", "Intel ITU H.260"}, {"H261", "Intel ITU H.261"}, {"H262", "Intel ITU H.262"},
    {"H263", "Intel ITU H.263"}, {"H264", "Intel ITU H.264"}, {"H265", "Intel ITU H.265"},
    {"H266", "Intel ITU H.266"}, {"H267", "Intel ITU H.267"}, {"H268", "Intel ITU H.268"},
    {"H269", "Intel ITU H.269"},
    // Indeo 3.x, 4.x and 5.0
    {"IV30", "Intel Indeo 3.0"}, {"IV31", "Intel Indeo 3.1"},
    {"IV32", "Ligos Indeo 3.2"}, {"IV33", "Ligos Indeo 3.3"}, {"IV34", "Ligos Indeo 3.4"},
    {"IV35", "Ligos Indeo 3.5"}, {"IV36", "Ligos Indeo 3.6"}, {"IV37", "Ligos Indeo 3.7"},
    {"IV38", "Ligos Indeo 3.8"}, {"IV39", "Ligos Indeo 3.9"},
    {"IV40", "Ligos Indeo Interactive 4.0"}, {"IV41", "Ligos Indeo Interactive 4.1"},
    {"IV42", "Ligos Indeo Interactive 4.2"}, {"IV43", "Ligos Indeo Interactive 4.3"},
    {"IV44", "Ligos Indeo Interactive 4.4"}, {"IV45", "Ligos Indeo Interactive 4.5"},
    {"IV46", "Ligos Indeo Interactive 4.6"}, {"IV47", "Ligos Indeo Interactive 4.7"},
    {"IV48", "Ligos Indeo Interactive 4.8"}, {"IV49", "Ligos Indeo Interactive 4.9"},
    {"IV50", "Ligos Indeo Interactive 5.0"},
    // nVidia textures
    {"NVS0", "nVidia GeForce Texture (NVS0)"}, {"NVS1", "nVidia GeForce Texture (NVS1)"},
    {"NVS2", "nVidia GeForce Texture (NVS2)"}, {"NVS3", "nVidia GeForce Texture (NVS3)"},
    {"NVS4", "nVidia GeForce Texture (NVS4)"}, {"NVS5", "nVidia GeForce Texture (NVS5)"},
    {"NVT0", "nVidia GeForce Texture (NVT0)"}, {"NVT1", "nVidia GeForce Texture (NVT1)"},
    {"NVT2", "nVidia GeForce Texture (NVT2)"}, {"NVT3", "nVidia GeForce Texture (NVT3)"},
    {"NVT4", "nVidia GeForce Texture (NVT4)"}, {"NVT5", "nVidia GeForce Texture (NVT5)"},
    // DirectX textures
    {"DXT1", "Microsoft DirectX Compressed Texture (DXT1)"},
    {"DXT2", "Microsoft DirectX Compressed Texture (DXT2)"},
    {"DXT3", "Microsoft DirectX Compressed Texture (DXT3)"},
    {"DXT4", "Microsoft DirectX Compressed Texture (DXT4)"},
    {"DXT5", "Microsoft DirectX Compressed Texture (DXT5)"},
    {"DXTC", "Microsoft DirectX Compressed Texture (DXTC)"},
    {"DXTn", "Microsoft DirectX Compressed Texture (DXTn)"},
    // ATI VCR
    {"VCR1", "ATI Video Codec 1"}, {"VCR2", "ATI Video Codec 2"},
    {"VCR3", "ATI VCR 3.0"}, {"VCR4", "ATI VCR 4.0"}, {"VCR5", "ATI VCR 5.0"},
    {"VCR6", "ATI VCR 6.0"}, {"VCR7", "ATI VCR 7.0"}, {"VCR8", "ATI VCR 8.0"},
    {"VCR9", "ATI VCR 9.0"},
};

TEST(CodecTables, FixedVideoNames) {
    for (const auto &c : kVideoCases) {
        const char *name = video_name(c.fourcc);
        // A missing key stops the test, because name is used next; a wrong name is only recorded
        // and the remaining cases still run. The quotes in the message make blanks in a key
        // visible.
        ASSERT_NE(name, nullptr) << "\"" << c.fourcc << "\"";
        EXPECT_STREQ(name, c.name) << "\"" << c.fourcc << "\"";
    }
    // Blanks are significant: a shortened key matches nothing.
    EXPECT_EQ(video_name("Y8"), nullptr);
    // "RGB " with its blank is found by the cases above, so only the length differs here.
    EXPECT_EQ(video_name("RGB"), nullptr);
}

struct AudioCase { uint16_t tag; const char *name; };

// A selection of rows, not the whole table. Each is looked up by itself, so the order of the
// entries does not matter.
constexpr AudioCase kAudioCases[] = {
    {0x0000, "Microsoft Unknown Wave Format"}, {0x0001, "Microsoft PCM Format"},
    {0x0002, "Microsoft ADPCM Format"}, {0x0003, "IEEE Float"},
    {0x0006, "Microsoft A-Law"}, {0x0007, "Microsoft mu-Law"},
    {0x0008, "Microsoft DTS"}, {0x000A, "WMSpeech"},
    {0x0050, "Microsoft MPEG Layer-1 or Layer-2"}, {0x0055, "MPEG Layer 3"},
    {0x0092, "Dolby AC3 SPDIF"}, {0x00FF, "AAC"},
    {0x0140, "Windows Media Video V8"}, {0x0160, "Windows Media Audio V1"},
    {0x0161, "Windows Media Audio V2 V7 V8 V9"},
    {0x0162, "Windows Media Audio Professional V9"},
    {0x0163, "Windows Media Audio Lossless 9"},
    {0x2000, "Dolby AC3"}, {0x2001, "DTS"},
    {0x2002, "WAVE_FORMAT_14_4"}, {0x2003, "WAVE_FORMAT_28_8"},
    {0x2004, "WAVE_FORMAT_COOK"}, {0x2005, "WAVE_FORMAT_DNET"},
    {0x674F, "Ogg Vorbis 1"}, {0x6750, "Ogg Vorbis 2"}, {0x6751, "Ogg Vorbis 3"},
    {0x676F, "Ogg Vorbis 1+"}, {0x6770, "Ogg Vorbis 2+"}, {0x6771, "Ogg Vorbis 3+"},
    {0x7A21, "GSM-AMR CBR"}, {0x7A22, "GSM-AMR VBR"},
    {0xFFFE, "Extensible wave format"}, {0xFFFF, "In Development / Unregistered"},
};

TEST(CodecTables, FixedAudioNames) {
    for (const auto &c : kAudioCases) {
        const char *name = audio_name(c.tag);
        // The tag is printed in decimal, so a failure for 0x0055 shows 85.
        ASSERT_NE(name, nullptr) << c.tag;
        EXPECT_STREQ(name, c.name) << c.tag;
    }
    // Tags between rows are absent.
    EXPECT_EQ(audio_name(0x0009), nullptr);
    // 0xFFFD lies directly below the existing row 0xFFFE, just as 0x0009 lies between 0x0008 and
    // 0x000A, so a lookup that picked the nearest row would fail here.
    EXPECT_EQ(audio_name(0xFFFD), nullptr);
}

}  // namespace
