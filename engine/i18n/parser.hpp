#pragma once
// Parser for Fluent 1.0 (FTL) resources. A bad entry never stops the parse: it becomes a Junk
// entry reaching to the next line that can start an entry, and parsing goes on from there.

#include "i18n/ast.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::i18n {

struct ParseError {
  std::string code;     // "E0003"
  std::string message;  // "Expected token: \"}\""
  std::size_t offset = 0;  // byte offset of the fault in the source
  std::size_t line = 1;    // 1-based line of the fault
};

// A text in double quotes, with quotes, backslashes and control characters escaped: the form
// in which names and keys from files are written to the log.
std::string debug_quote(std::string_view text);

// "ParseError { code: "E0003", line: 2, message: "..." }": the form written to the log.
std::string debug_string(const ParseError& error);

struct ParseResult {
  ast::Resource resource;
  std::vector<ParseError> errors;  // one per Junk entry, in source order
};

// Placeables and call arguments nest at most this deep inside one pattern; deeper nesting is a
// parse error, so no source can exhaust the stack.
inline constexpr int kMaxNesting = 64;

ParseResult parse(std::string_view source);

}  // namespace quorvane::i18n
