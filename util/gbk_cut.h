// Byte counts of GB18030 text (the form of every text field, see text.h):
// fixed byte-counted fields never get half a character.
#pragma once

#include <cstddef>
#include <string_view>

namespace util {

// Length in bytes of the GB18030 character at gbk[i]: 1, 2 or 4 (less only
// where the text ends inside a character); 0 at the end.
size_t GbkCharLength(std::string_view gbk, size_t i);
// The longest head of GB18030 bytes of at most max bytes that ends on a
// character boundary.
size_t GbkCutLength(std::string_view gbk, size_t max);

}  // namespace util
