/*
 * Tests the file helpers inside a TempFolder: folder creation, writing that refuses to overwrite,
 * replacing a file with another, and quiet removal. A failure carries the OS error code, and
 * display() appends it as " (os error N)" after the system message.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/file_system.h"
#include "support/temp_folder.h"

namespace bfp {
namespace {

using test::read_file;
using test::TempFolder;
using test::write_file;

TEST(WindowsFileSystem, CreatesEveryMissingFolder) {
    TempFolder tmp;
    const auto deep = tmp / "a" / "b" / "c";
    ASSERT_TRUE(create_folders(deep).ok());
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    // Creating folders that already exist is a success.
    EXPECT_TRUE(create_folders(deep).ok()) << "an existing folder is fine";
}

TEST(WindowsFileSystem, FolderBlockedByAFileFailsWithTheSystemText) {
    TempFolder tmp;
    write_file(tmp / "file", "x");
    // A folder cannot be created below a regular file.
    auto made = create_folders(tmp / "file" / "below");
    ASSERT_FALSE(made.ok());
    EXPECT_NE(made.error().code, 0);
    EXPECT_FALSE(made.error().message.empty());
    EXPECT_TRUE(
        made.error().display().ends_with(" (os error " + std::to_string(made.error().code) + ")"))
        << made.error().display();
}

TEST(WindowsFileSystem, WritesANewFileAndRefusesAnExistingOne) {
    TempFolder tmp;
    // The explicit length keeps the embedded NUL, where a plain C string would stop. With the CRLF
    // and the two-byte UTF-8 character, the read-back must be byte-exact: no newline translation
    // and no cut at the NUL.
    const std::string bytes("{\n  \"a\": \"\xc3\xa9\"\r\n}\0x", 17);
    ASSERT_TRUE(write_new_file(tmp / "new.json", bytes).ok());
    EXPECT_EQ(read_file(tmp / "new.json"), bytes);
    auto again = write_new_file(tmp / "new.json", "other");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code, 80);  // ERROR_FILE_EXISTS
    // The refused write leaves the first content untouched.
    EXPECT_EQ(read_file(tmp / "new.json"), bytes);
}

TEST(WindowsFileSystem, ReplacesAnExistingFile) {
    TempFolder tmp;
    write_file(tmp / "config.json", "old");
    ASSERT_TRUE(write_new_file(tmp / "config.json.tmp", "new").ok());
    ASSERT_TRUE(replace_file(tmp / "config.json.tmp", tmp / "config.json").ok());
    EXPECT_EQ(read_file(tmp / "config.json"), "new");
    // The source file is consumed by the replace.
    EXPECT_FALSE(std::filesystem::exists(tmp / "config.json.tmp"));
}

TEST(WindowsFileSystem, ReplaceFromAMissingFileFailsWithOsError) {
    TempFolder tmp;
    write_file(tmp / "config.json", "old");
    auto replaced = replace_file(tmp / "missing.tmp", tmp / "config.json");
    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(replaced.error().code, 2);  // ERROR_FILE_NOT_FOUND
    EXPECT_EQ(replaced.error().display(), replaced.error().message + " (os error 2)");
    // A failed replace leaves the target's old content.
    EXPECT_EQ(read_file(tmp / "config.json"), "old");
}

TEST(WindowsFileSystem, RemovesQuietly) {
    TempFolder tmp;
    write_file(tmp / "gone.tmp", "x");
    remove_file_quietly(tmp / "gone.tmp");
    EXPECT_FALSE(std::filesystem::exists(tmp / "gone.tmp"));
    // A second removal of a missing file must not fail or throw.
    remove_file_quietly(tmp / "gone.tmp");
}

}  // namespace
}  // namespace bfp
