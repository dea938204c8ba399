// The crash record "log.txt": one INI section "Exception" whose keys are set
// by separate writers (a crash, the login handling, page script errors) and
// read back, then deleted, after the next login.
#pragma once

#include <cstddef>
#include <string>

namespace app {

// Writes "Addr" and "Type" into the record, leaving the other keys as they are.
void WriteExceptionRecord(std::string strAddr, std::string strType);

// Writes "AddrJ" = strLocation and "TypeJ" = strMessage. The page's
// fnLogJSErr passes (message, location), so its caller swaps the two.
void LogScriptError(std::string strLocation, std::string strMessage);

// False when there is no record (the strings stay untouched). Otherwise each
// non-empty value of "Addr", "Type", "AddrJ", "TypeJ" (cut to 259 characters)
// goes into its string, the file is deleted, and the answer is true.
bool ReadExceptionRecord(std::string& strAddr, std::string& strType, std::string& strAddrJ,
                         std::string& strTypeJ);

// The same against an explicit "system" folder (the functions above use the
// data folder's one).
void WriteExceptionRecordIn(const std::string& strFolder, std::string strAddr, std::string strType);
void LogScriptErrorIn(const std::string& strFolder, std::string strLocation, std::string strMessage);
bool ReadExceptionRecordIn(const std::string& strFolder, std::string& strAddr, std::string& strType,
                           std::string& strAddrJ, std::string& strTypeJ);

inline constexpr const char* kExceptionRecordName = "log.txt";
inline constexpr const char* kExceptionSection = "Exception";

namespace detail {

// INI editing on a caller's fixed buffer, without allocation, so the crash
// handler can use it. Section and key names compare ASCII case-insensitively.
// Sets key=value in [section] (adding the key or the section when missing);
// false, with the buffer unchanged, when the result would not fit in cap.
bool IniSet(char* buf, size_t* len, size_t cap, const char* section, const char* key,
            const char* value);

// Copies the trimmed value of key in [section] into out (always terminated,
// cut at outCap - 1 bytes); false when the key is absent.
bool IniGet(const char* buf, size_t len, const char* section, const char* key, char* out,
            size_t outCap);

// Replaces line breaks in a value so that it cannot end its line early and
// add keys of its own.
void FlattenIniValue(std::string& value);

// Sets nPairs key/value pairs (keyValues: k0, v0, k1, v1, ...) in the record
// file at path, through tmpPath and a rename, using buf as the only memory.
// Async-signal-safe. A record that does not fit in buf is replaced by one
// holding only these keys.
bool UpdateRecordFile(const char* path, const char* tmpPath, char* buf, size_t cap,
                      const char* const* keyValues, int nPairs);

}  // namespace detail

}  // namespace app
