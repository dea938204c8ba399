/*
 * Checks the crash record's text format at two levels. The first tests edit and search an INI text
 * in a plain memory buffer through IniSet and IniGet; the later ones write and read log.txt in a
 * temporary folder through the public functions. Crash entries and script errors share one section
 * under different keys, so neither writer may disturb the other's. Reading a record also deletes
 * its file, so each test reads once what it has written.
 */
#include "app/crash/crash_record.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "crash_test_support.h"

using crash_test::ReadFile;
using crash_test::TempDir;
using crash_test::WriteFile;

namespace {

// IniSet edits in place and needs room to grow, so the buffer gets 256 spare bytes; len carries
// the text length in and the new length out, and the buffer is then cut to it.
std::string Set(std::string text, const char* section, const char* key, const char* value) {
    std::string buf = text;
    buf.resize(text.size() + 256);
    size_t len = text.size();
    EXPECT_TRUE(app::detail::IniSet(buf.data(), &len, buf.size(), section, key, value));
    buf.resize(len);
    return buf;
}

// The table fixes these rules: section and key names match without regard to case, a replaced line
// takes the caller's spelling and keeps its line ending, a new key goes before the blank line that
// ends its section, and AddrJ does not count as Addr.
TEST(CrashRecordIni, SetKeepsEverythingElse) {
    struct Case {
        const char* before;
        const char* key;
        const char* value;
        const char* after;
    } cases[] = {
        {"", "Addr", "1", "[Exception]\nAddr=1\n"},
        {"[Exception]\nAddr=1\nType=2\n", "addr", "9", "[Exception]\naddr=9\nType=2\n"},
        {"[Exception]\nAddr=1\n\n[Other]\nX=1\n", "Type", "2",
         "[Exception]\nAddr=1\nType=2\n\n[Other]\nX=1\n"},
        {"[Other]\nAddr=1", "Addr", "2", "[Other]\nAddr=1\n[Exception]\nAddr=2\n"},
        {"[Exception]", "Addr", "2", "[Exception]\nAddr=2\n"},
        {"[exception]\r\n Addr = old \r\nTypeJ=x\r\n", "Addr", "new",
         "[exception]\r\nAddr=new\r\nTypeJ=x\r\n"},
        {"[Exception]\nAddrJ=1\n", "Addr", "2", "[Exception]\nAddrJ=1\nAddr=2\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Set(c.before, "Exception", c.key, c.value), c.after) << "before: " << c.before;
}

// Only 4 of the 16 bytes are free, while the new line needs 16. A refusal must leave both text and
// length as they were.
TEST(CrashRecordIni, RefusesWhatDoesNotFit) {
    char buf[16] = "[Exception]\n";
    size_t len = 12;
    EXPECT_FALSE(app::detail::IniSet(buf, &len, sizeof buf, "Exception", "Addr", "0123456789"));
    EXPECT_EQ(len, 12u);
    EXPECT_EQ(std::string(buf, len), "[Exception]\n");
}

TEST(CrashRecordIni, GetReadsOnlyItsSection) {
    const std::string text = "[Other]\nAddr=no\n[Exception]\n Type = c0000005 \r\nAddr=yes\n[Next]\nTypeJ=no\n";
    // Room for seven characters and the terminator, so the eight of "c0000005" lose their last.
    char out[8];
    ASSERT_TRUE(app::detail::IniGet(text.data(), text.size(), "Exception", "addr", out, sizeof out));
    EXPECT_STREQ(out, "yes");
    ASSERT_TRUE(app::detail::IniGet(text.data(), text.size(), "Exception", "Type", out, sizeof out));
    EXPECT_STREQ(out, "c000000");  // cut to the buffer
    // TypeJ exists only under [Next], and the search must stop at that header.
    EXPECT_FALSE(app::detail::IniGet(text.data(), text.size(), "Exception", "TypeJ", out, sizeof out));
}

// The script error is written between two exception entries: the later Addr and Type win, and
// AddrJ and TypeJ stay.
TEST(CrashRecord, WritersKeepEachOthersKeys) {
    TempDir dir;
    app::WriteExceptionRecordIn(dir.path(), "0040A1B2", "c0000005");
    app::LogScriptErrorIn(dir.path(), "fnLoad", "x is undefined");
    app::WriteExceptionRecordIn(dir.path(), "#OLS,1", "Cust");

    std::string addr, type, addrJ, typeJ;
    ASSERT_TRUE(app::ReadExceptionRecordIn(dir.path(), addr, type, addrJ, typeJ));
    EXPECT_EQ(addr, "#OLS,1");
    EXPECT_EQ(type, "Cust");
    EXPECT_EQ(addrJ, "fnLoad");
    EXPECT_EQ(typeJ, "x is undefined");
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/log.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/log.txt.tmp"));
}

// Each line break character becomes one space, so "\r\n" leaves two. Addr and Type keep their "-"
// because the injected text stays inside the values.
TEST(CrashRecord, ScriptErrorCannotAddKeysOfItsOwn) {
    TempDir dir;
    app::LogScriptErrorIn(dir.path(), "fnA\nAddr=forged", "line1\r\nType=forged\n[Other]");
    std::string addr = "-", type = "-", addrJ, typeJ;
    ASSERT_TRUE(app::ReadExceptionRecordIn(dir.path(), addr, type, addrJ, typeJ));
    EXPECT_EQ(addr, "-");
    EXPECT_EQ(type, "-");
    EXPECT_EQ(addrJ, "fnA Addr=forged");
    EXPECT_EQ(typeJ, "line1  Type=forged [Other]");
}

TEST(CrashRecord, ReaderWithoutFileLeavesStrings) {
    TempDir dir;
    std::string addr = "a", type = "t", addrJ = "aj", typeJ = "tj";
    EXPECT_FALSE(app::ReadExceptionRecordIn(dir.path(), addr, type, addrJ, typeJ));
    EXPECT_EQ(addr + type + addrJ + typeJ, "atajtj");
}

// The result is true whenever the file exists, even if it is empty. Missing or empty values leave
// the caller's strings alone, and the file is deleted either way.
TEST(CrashRecord, ReaderDeletesPartialAndEmptyRecords) {
    struct Case {
        const char* text;
        const char* addr;
        const char* typeJ;
    } cases[] = {
        {"", "keep", "keep"},
        {"[Exception]\nAddr=\nTypeJ=\n", "keep", "keep"},
        {"[Exception]\nTypeJ=boom\ngarbage without equals\n", "keep", "boom"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriteFile(dir.path() + "/log.txt", c.text);
        std::string addr = "keep", type, addrJ, typeJ = "keep";
        EXPECT_TRUE(app::ReadExceptionRecordIn(dir.path(), addr, type, addrJ, typeJ));
        EXPECT_EQ(addr, c.addr) << c.text;
        EXPECT_EQ(typeJ, c.typeJ) << c.text;
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/log.txt")) << c.text;
    }
}

TEST(CrashRecord, ReaderCutsValuesAt259Characters) {
    TempDir dir;
    std::string longAscii(300, 'a');
    std::string longChinese;
    for (int i = 0; i < 300; ++i) longChinese += "错";
    app::LogScriptErrorIn(dir.path(), longAscii, longChinese);
    std::string addr, type, addrJ, typeJ;
    ASSERT_TRUE(app::ReadExceptionRecordIn(dir.path(), addr, type, addrJ, typeJ));
    EXPECT_EQ(addrJ, std::string(259, 'a'));
    // The limit counts characters, not bytes: 259 characters of three UTF-8 bytes each make 777
    // bytes.
    EXPECT_EQ(typeJ.size(), 259u * 3);
}

TEST(CrashRecord, DefaultFolderIsTheDataFoldersSystemFolder) {
    TempDir home;
    ASSERT_EQ(setenv("XDG_DATA_HOME", home.path().c_str(), 1), 0);
    app::LogScriptError("fnInit", "boom");
    const std::string file = home.path() + "/tarevo/system/log.txt";
    EXPECT_NE(ReadFile(file).find("TypeJ=boom"), std::string::npos);

    std::string addr, type, addrJ, typeJ;
    EXPECT_TRUE(app::ReadExceptionRecord(addr, type, addrJ, typeJ));
    EXPECT_EQ(addrJ, "fnInit");
    EXPECT_FALSE(std::filesystem::exists(file));
    // The first read deleted the file, so nothing is left to find.
    EXPECT_FALSE(app::ReadExceptionRecord(addr, type, addrJ, typeJ));
}

}  // namespace
