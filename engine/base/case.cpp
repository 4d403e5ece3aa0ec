/*
 * Lower-cases byte strings with the ASCII rule and single code points with utf8proc's simple case
 * mapping.
 */
#include "base/case.hpp"

#include <utf8proc.h>

namespace quorvane::base {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

char32_t lower(char32_t cp) {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)));
}

}  // namespace quorvane::base
