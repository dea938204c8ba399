// The per-user data folder, its sub-folders, temporary names and file tests.
//
// Layout: <data>/system, <data>/temp, <data>/portraits and per user
// <data>/<user id>/{history,portraits,received,snapshots,skins,skinssys},
// where <data> is $XDG_DATA_HOME/tarevo/ (else ~/.local/share/tarevo/).
// Paths use '/'. Nothing is cached: every call looks at the disk again, and a
// folder is created only when it is first asked for. Every folder function
// returns the empty text on failure; callers then skip their file operation.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace util {

// The data folder with a trailing '/', created (mode 0700, with any missing
// parent) when missing. Empty when no absolute base can be found or the
// folder cannot be made: there is no fallback into the working directory.
std::string GetAppDataFolder();
std::string GetUserDataFolder();  // same as GetAppDataFolder

// A name or user id that is not one plain path segment ("", ".", "..", or
// holding a '/') gives the empty text: nothing outside the data folder.

// <data>/<name> without a trailing '/', created when missing; empty on failure.
std::string GetAppSubFolder(const std::string& name);
// As GetAppSubFolder; with composeOnly the path is only composed (no test, no
// creation). Empty when the data folder itself cannot be had.
std::string GetDataSubFolder(const std::string& name, bool composeOnly = false);

// <data>/<userId>/<name> without a trailing '/'; the user folder and then the
// sub-folder are created when missing. Empty when userId is empty or a folder
// cannot be made. Note the order: sub-folder name first, then the user id.
std::string GetUserSubFolder(const std::string& name, const std::string& userId);
std::string GetUserSubFolderB(const std::string& name, const std::string& userId);

// The skins folders of g_strUserID ("skins", "skinssys"), with a trailing '/';
// empty when there is no user or the folder cannot be made.
std::string GetSkinsFolder();
std::string GetCustSkinsFolder();  // same as GetSkinsFolder
std::string GetSysSkinsFolder();

// A new unique temporary file name: "~p_" + a unique part + "." +
// g_strInstanceTag, or, asJpeg, "~p_" + the unique part + ".jpg" (no tag).
// The folder is the data folder's temp folder (inDataTemp) or the system
// temporary folder. The file is created empty (mode 0600, exclusive) so the
// name cannot be taken by anyone else; callers overwrite it. Empty on failure
// (also when the data temp folder cannot be made: never the file-system root).
std::string GetTempFilePath(bool inDataTemp, bool asJpeg);
std::string MakeTempFileName();  // GetTempFilePath(false, false)

// Creates every missing folder of an absolute path (under g_csFolders).
// True when the whole path exists afterwards. A relative path or one with a
// ".." component is refused (false). A failed level returns false after the
// levels before it were made.
bool CreateFolderTree(const std::string& path);

// Deletes the folder with all its files and sub-folders, depth first. Symbolic
// links are removed, never followed. Whatever cannot be deleted stays.
void DeleteFolderTree(const std::string& path);

// True when the path names an existing folder (one trailing '/' is ignored).
bool FolderExists(const std::string& path);
bool FolderExistsW(const std::string& path);  // same as FolderExists

// True when something (a file or a folder) exists under that name.
bool FileExists(const std::string& path);

// <folder>/<id>.jpg, .gif or .png, the first that exists; "" when none.
// Inline images of a conversation are stored under these names.
std::string FindInlineImageFile(const std::string& folder, int32_t imageId);

// Size of a regular file; 0 when it is missing, empty or not a regular file.
// The 32-bit forms clamp at 0xFFFFFFFF, so a file of 4 GiB or more never reads
// as missing or empty; use GetFileSize64 where the true size matters.
uint32_t GetFileSize32(const std::string& path);
uint32_t GetFileSize32B(const std::string& path);  // same as GetFileSize32
uint32_t PathExists(const std::string& path);      // same as GetFileSize32
uint64_t GetFileSize64(const std::string& path);

// The current local time as "%d-%02d-%02d %02d %02d %02d", for file names.
std::string FormatFileTimestamp();
std::string FormatFileTimestamp(const std::tm& local);

// The relative name of a file of a folder transfer: the part of fullPath after
// root (a trailing '/' is ensured on root first), or the bare file name when
// root is empty. relativeName is left unchanged when fullPath does not begin
// with root, or, with an empty root, when fullPath has no '/' after its first
// character.
void SetFileEntryName(std::string& relativeName, const std::string& fullPath,
                      const std::string& root);

}  // namespace util
