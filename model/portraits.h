// Where portraits live: <user>/portraits for contacts, <data>/portraits for
// crowds (and the accounts' own portraits), <data>/temp for everyone else.
// The file name is the MD5 of the id in signed decimal, with no extension.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace model {

// Each is "" when its folder cannot be had (no user id yet, for instance).
std::string GetContactPortraitPath(int64_t id);
std::string GetCrowdPortraitPath(int64_t crowdId);
std::string GetTempPortraitPath(int64_t id);

// The first of the contact, crowd and temporary paths of the id that names
// an existing file; "" when none does.
std::string GetPortraitFileToShow(int64_t id);
// The same for a portrait file name (see IsPortraitFileName).
std::string GetPortraitFileNamed(const std::string& fileName);

// True for a name a portrait file can have: the 32 lower-case hexadecimal
// digits of an id's MD5, nothing that could name another folder.
bool IsPortraitFileName(const std::string& fileName);
// A peer's portrait name in the form it is stored under: 32 hexadecimal
// digits of either case, lower-cased; "" for anything else.
std::string OwnPortraitFileName(const std::string& offeredName);

// True when the portrait must be fetched: no file, or a non-zero expected CRC
// that differs from the CRC-32 of the file's first min(size, 1024) bytes.
bool IsPortraitStale(const std::string& path, int64_t expectedCRC);

// The file transfer itself belongs to the main window's worker code, which
// passes it in: (domain, server file name, local file name, folder, kind
// number). Blocks the calling thread until the transfer ends.
using PortraitDownloader = std::function<void(const std::string& domain,
                                              const std::string& serverName,
                                              const std::string& localName,
                                              const std::string& folder, int32_t kind)>;

void DownloadContactPortrait(const PortraitDownloader& fetch, const std::string& domain,
                             const std::string& serverName, const std::string& localName, int32_t kind);
// With the user's own file-server domain and kind 0.
void DownloadCrowdPortrait(const PortraitDownloader& fetch, const std::string& serverName,
                           const std::string& localName);
void DownloadTempPortrait(const PortraitDownloader& fetch, const std::string& domain,
                          const std::string& serverName, const std::string& localName, int32_t kind);

}  // namespace model
