// Names on the wire: UTF-8 to UTF-16LE and back.

#include "platform/smb/utf16.h"

#include <gtest/gtest.h>

namespace tarnwick::smb {
namespace {

TEST(Utf16, RoundTrips) {
    const char* cases[] = {
        "", "NTFS", "My Data Disk", "データ ボリューム", "\xF0\x9F\x92\xBE disk", "\\\\srv1\\C$"};
    for (const char* text : cases) {
        auto wire = utf8ToUtf16le(text);
        ASSERT_TRUE(wire) << text;
        EXPECT_EQ(utf16leToUtf8(*wire), std::string(text));
    }
    EXPECT_EQ(*utf8ToUtf16le("\xF0\x9F\x92\xBE"), (Bytes{0x3D, 0xD8, 0xBE, 0xDC}));
    EXPECT_EQ(*utf8ToUtf16le("デ"), (Bytes{0xC7, 0x30}));
}

TEST(Utf16, InvalidUtf8IsRefused) {
    const char* cases[] = {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "a\x80"};
    for (const char* text : cases) EXPECT_FALSE(utf8ToUtf16le(text)) << text;
}

TEST(Utf16, ServerTextAlwaysDecodesWhenEven) {
    EXPECT_FALSE(utf16leToUtf8(Bytes{0x41}));
    EXPECT_EQ(utf16leToUtf8(Bytes{0x00, 0xD8, 0x41, 0x00}), std::string("\xEF\xBF\xBD"
                                                                        "A"));
    EXPECT_EQ(utf16leToUtf8(Bytes{0x00, 0xDC}), std::string("\xEF\xBF\xBD"));
    EXPECT_EQ(utf16leToUtf8(Bytes{0x00, 0xD8}), std::string("\xEF\xBF\xBD"));
}

}  // namespace
}  // namespace tarnwick::smb
