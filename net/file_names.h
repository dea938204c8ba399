// Received names: what a peer may name, and where such a name may land; and
// the whole reads and writes of the file road's files.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace net {

// Splits a relative name from the wire ('\' separated) into its components.
// Refuses (nullopt) an empty name, an absolute one ('\' or '/' first, a drive
// colon), a "." or ".." component, an empty component, a '/' inside a
// component and control characters.
std::optional<std::vector<std::string>> SplitReceivedName(const std::string& wireName);

// Creates the folders of `parts` below `root` one by one. A component that
// exists as a symbolic link or as a file is refused, so the result never
// leaves `root`. Returns the full path of the last folder, or nullopt.
std::optional<std::string> MakeFoldersUnder(const std::string& root, const std::vector<std::string>& parts);

// "name.ext" -> "name(1).ext", "name(2).ext" ...; a name without a dot (or
// with its only dot first) gets the number at its end.
std::string NumberedName(const std::string& name, int n);

// Moves `from` to `dir/name` without replacing anything, also where the file
// system has no hard links: when the name is taken the numbered names are
// tried. Returns the final path, or nullopt with errno set.
std::optional<std::string> MoveToFreeName(const std::string& from, const std::string& dir, const std::string& name);

// A part file next to `dir/name` (".name.part", then ".name.1.part" ...),
// created anew, never an existing one or through a link. Returns its
// descriptor (errno set on -1) and its path in `partPath`.
int CreatePart(const std::string& dir, const std::string& name, std::string& partPath);

// Writes all of `d` at `off`; false with errno set.
bool PWriteAll(int fd, const uint8_t* d, size_t n, int64_t off);
// Reads up to `n` bytes at `off`, fewer only at the end of the file; -1 on an error.
ssize_t PReadAll(int fd, uint8_t* d, size_t n, int64_t off);

}  // namespace net
