// Files on Windows: UTF-8 names reach the wide calls whole, the bytes are
// written as given (no text mode), secrets are the owner's alone, and
// SHA-256 comes from the system.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/guess.h"
#include "digest/sha256.h"
#include "digest/source_file.h"
#include "io/file_writer.h"
#include "io/read_file.h"
#include "stack/files.h"
#include "support/temp_dir.h"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Writes names, bytes, access lists and hashes through the program's own helpers and compares them
// with what Windows gives back. Tests that touch the disk work in a temporary folder of their own,
// so directory listings there can be matched exactly. For secrets, accessOf reads a file's access
// list, and keepsAccessLists runs it on a probe file to tell a wrong list from a file system that
// stores none. The folder-name and digest tests compare against fixed answers.
TEST(WindowsFiles, NamesAreUtf8AllTheWay) {
  testing::TempDir dir;
  // The characters take two, three and four bytes in UTF-8, and the last needs a surrogate pair in
  // UTF-16, so a conversion that maps one unit to one character fails here.
  const std::string name = "café ✓ 日本 😀";
  const fs::path folder = dir.path() / name;
  ASSERT_TRUE(stack::MakeDirs(folder));
  // The wide name Windows sees is the one the UTF-8 text spells.
  EXPECT_TRUE(fs::is_directory(dir.path() / fs::path(L"caf\u00e9 \u2713 \u65e5\u672c \U0001F600")));
  ASSERT_TRUE(stack::WriteFile(folder / "vantle.json", "{}\n", fs::perms(0644)));
  auto read = io::ReadRegularFile(folder / "vantle.json");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "{}\n");
  std::vector<std::string> listed;
  // Listing turns the wide names back into narrow text, which tests the opposite conversion. A
  // second, misspelled folder would also break the match.
  for (const auto& entry : fs::directory_iterator(dir.path())) listed.push_back(entry.path().filename().string());
  EXPECT_THAT(listed, ::testing::ElementsAre(name));
  EXPECT_EQ(folder.string(), dir.path().string() + "\\" + name);
}

TEST(WindowsFiles, BytesAreWrittenAsGiven) {
  testing::TempDir dir;
  // In text mode a lone \n would become \r\n on writing, and \x1a would end the reading early.
  const std::string data = "#!/bin/sh\nline\r\nlast\n\x1a\x00end"s;
  ASSERT_TRUE(stack::WriteFile(dir.path() / "a.sh", data, fs::perms(0755)));
  EXPECT_EQ(dir.Read("a.sh"), data);
  // The new text is shorter than the old, so a write that did not truncate or replace the file
  // would leave a tail.
  ASSERT_TRUE(stack::DiskFiles().Write(dir.path() / "a.sh", "#!/bin/sh\nnew\n", fs::perms(0755)));
  EXPECT_EQ(dir.Read("a.sh"), "#!/bin/sh\nnew\n");
  auto log = io::FileWriter::Create((dir.path() / "up.log").string(), 0666);
  ASSERT_TRUE(log);
  ASSERT_TRUE((*log)->Write("one\ntwo\n"));
  // Destroys the writer before the file is read back.
  log->reset();
  EXPECT_EQ(dir.Read("up.log"), "one\ntwo\n");
  // Nothing is left beside the files.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2);
}

// The access list of path: how many entries, and whether the only one
// allows the current user.
std::pair<DWORD, bool> accessOf(const fs::path& path) {
  // This will point into the descriptor's memory, so only the descriptor is freed, and only after
  // the last use of the list.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS ||
      dacl == nullptr) {
    // A null list grants access to everyone, so it is reported like a failed read and cannot pass
    // for an owner-only one.
    return {0, false};
  }
  bool user = false;
  ACCESS_ALLOWED_ACE* ace = nullptr;
  if (dacl->AceCount == 1 && ::GetAce(dacl, 0, reinterpret_cast<void**>(&ace))) {
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    // The first query has no buffer and only yields the size; the second fills the buffer.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    // SidStart is the first word of a SID stored inside the entry, so its address is the SID. The
    // user's SID lies in buffer, which must still be alive here.
    user = ::EqualSid(&ace->SidStart, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid) != 0;
  }
  DWORD count = dacl->AceCount;
  ::LocalFree(descriptor);
  return {count, user};
}

// Whether the file system keeps the access list a program sets: Wine keeps
// one only where it can store it beside the Linux file.
bool keepsAccessLists(const testing::TempDir& dir) {
  const fs::path probe = dir.Write("probe", "");
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Everyone, and nothing inherited: one entry that no default list has.
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;WD)", SDDL_REVISION_1, &descriptor,
                                                             nullptr)) {
    return false;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  std::wstring name = probe.wstring();
  // The protected flag keeps the parent's inheritable entries out; with them the count could
  // exceed one even where lists are kept.
  DWORD set = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, dacl, nullptr);
  ::LocalFree(descriptor);
  // A successful call is not proof enough, so the list is read back.
  return set == ERROR_SUCCESS && accessOf(probe).first == 1;
}

TEST(WindowsFiles, SecretsAreTheOwnersAlone) {
  testing::TempDir dir;
  ASSERT_TRUE(stack::WriteFile(dir.path() / "mysql.env", "MYSQL_PASSWORD=x\n", fs::perms(0600)));
  auto [entries, user] = accessOf(dir.path() / "mysql.env");
  // The probe runs only after a wrong count. Where it shows that lists are kept, the test goes on
  // and fails below instead of skipping.
  if (entries != 1 && !keepsAccessLists(dir)) {
    GTEST_SKIP() << "this file system keeps no access lists (Wine without a place to store them)";
  }
  EXPECT_EQ(entries, 1u);
  EXPECT_TRUE(user);
}

// A trailing separator does not count as an element, Deploy gives way to its parent's name, and a
// bare drive falls back to app.
TEST(WindowsPaths, AppNameFromTheFoldersLastElement) {
  struct Case {
    std::string folder, name;
  } cases[] = {
      {"C:\\Users\\me\\My Shop", "my-shop"},
      {"C:\\Users\\me\\shop\\Deploy\\", "shop"},
      {"C:/Users/me/site", "site"},
      {"\\\\server\\share\\blog", "blog"},
      {"C:\\", "app"},
  };
  for (const auto& c : cases) EXPECT_EQ(config::NameFromFolder(c.folder), c.name) << c.folder;
}

TEST(WindowsDigest, Sha256FromTheSystem) {
  EXPECT_EQ(digest::HexSha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest::HexSha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  testing::TempDir dir;
  // Three full blocks and five bytes more, so the copy has to handle a short last block.
  const std::string big(3 * digest::SourceFile::kBlock + 5, 'v');
  dir.Write("big.tar", big);
  auto file = digest::SourceFile::Open(dir.path() / "big.tar");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Size(), static_cast<int64_t>(big.size()));
  digest::Sha256 streamed;
  ASSERT_TRUE(file->CopyTo(streamed));
  EXPECT_EQ(streamed.Hex(), digest::HexSha256(big));
}

}  // namespace
}  // namespace vantle
