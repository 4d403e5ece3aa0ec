/*
 * Parses Fluent (FTL) source text into an ast::Resource plus a list of ParseErrors, using a
 * recursive-descent Parser that reads through a Stream cursor. The Stream keeps a committed
 * position (index) and a separate look-ahead position (peek_pos), so the parser can scan ahead and
 * then either commit or rewind. Any rule that breaks throws a Failure. entry_or_junk catches it
 * for the whole entry, turns the bad span into a Junk entry, and records its error with a line
 * number. Pattern text is first gathered as pieces with separate indentation marks, and dedent
 * then strips the shared indentation. DepthGuard caps how deeply placeables and call arguments can
 * nest.
 */
#include "i18n/parser.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

namespace quorvane::i18n {
namespace {

// Bytes are read as unsigned char (0 to 255), so -1 can never be mistaken for a real character.
constexpr int kEof = -1;

// Thrown by fail. It is caught only in entry_or_junk, which turns it into a ParseError, and in
// get_attributes, which drops it.
struct Failure {
  std::string code;
  std::string message;
};

[[noreturn]] void fail(std::string code, std::string message) { throw Failure{std::move(code), std::move(message)}; }

bool is_id_start(int ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
bool is_id_char(int ch) { return is_id_start(ch) || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-'; }
bool is_digit(int ch) { return ch >= '0' && ch <= '9'; }
bool is_hex(int ch) { return is_digit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); }

std::string token_text(int ch) {
  if (ch == '\n') return "\u2424";
  return std::string(1, static_cast<char>(ch));
}

// A cursor over the source. CRLF reads as one "\n"; a lone CR is an ordinary character.
// Besides the position it keeps a look-ahead position for the parser's tentative scans.
class Stream {
public:
  explicit Stream(std::string_view s) : s_(s) {}

  // index is the committed position and peek_pos the look-ahead; every next() pulls peek_pos back
  // to index.
  std::size_t index = 0;
  std::size_t peek_pos = 0;

  // At the CR of a CRLF this returns '\n'. Callers that use current() therefore see both kinds of
  // line end as one character.
  int char_at(std::size_t off) const {
    if (off >= s_.size()) return kEof;
    if (s_[off] == '\r' && off + 1 < s_.size() && s_[off + 1] == '\n') return '\n';
    return static_cast<unsigned char>(s_[off]);
  }
  // Unlike char_at, this does not fold CRLF. next() and peek() return this raw byte, so landing on
  // the CR of a CRLF yields '\r'.
  int raw_at(std::size_t off) const { return off >= s_.size() ? kEof : static_cast<unsigned char>(s_[off]); }
  int current() const { return char_at(index); }
  int current_peek() const { return char_at(peek_pos); }

  // Steps over a CRLF as one unit. For "a\r\nb" with index 1, index jumps to 3. At the end of
  // input the index stays put.
  int next() {
    if (index < s_.size() && s_[index] == '\r' && index + 1 < s_.size() && s_[index + 1] == '\n') ++index;
    if (index < s_.size()) ++index;
    peek_pos = index;
    return raw_at(index);
  }
  // Same stepping as next(), but only peek_pos moves; index is untouched.
  int peek() {
    if (peek_pos < s_.size() && s_[peek_pos] == '\r' && peek_pos + 1 < s_.size() && s_[peek_pos + 1] == '\n') ++peek_pos;
    if (peek_pos < s_.size()) ++peek_pos;
    return raw_at(peek_pos);
  }
  void reset_peek() { peek_pos = index; }
  void reset_peek_to(std::size_t pos) { peek_pos = pos; }
  void skip_to_peek() { index = peek_pos; }

  // Byte offsets into the raw source, so a CRLF inside a slice stays as two bytes.
  std::string_view slice(std::size_t from, std::size_t to) const { return s_.substr(from, to - from); }
  std::size_t size() const { return s_.size(); }

  // Only spaces count as inline blank (tabs do not). The return value is the number of bytes
  // skipped, which callers use as the indent width.
  std::size_t peek_blank_inline() {
    const std::size_t start = peek_pos;
    while (current_peek() == ' ') peek();
    return peek_pos - start;
  }
  std::size_t skip_blank_inline() {
    reset_peek();
    const std::size_t n = peek_blank_inline();
    skip_to_peek();
    return n;
  }
  // Counts the blank lines ahead (each a run of spaces ending in a line end).
  std::size_t peek_blank_block() {
    std::size_t lines = 0;
    for (;;) {
      const std::size_t line_start = peek_pos;
      peek_blank_inline();
      if (current_peek() == '\n') {
        ++lines;
        peek();
        continue;
      }
      // At end of input, trailing spaces are consumed. Otherwise the look-ahead goes back to the
      // start of the non-blank line, so its indent is left for the caller to measure. For "\n  \n
      // x" this returns 2 and stops before the two spaces ahead of x.
      if (current_peek() == kEof) return lines;
      reset_peek_to(line_start);
      return lines;
    }
  }
  std::size_t skip_blank_block() {
    reset_peek();
    const std::size_t n = peek_blank_block();
    skip_to_peek();
    return n;
  }
  // Unlike peek_blank_block, this crosses any mix of spaces and line ends without counting or
  // rewinding.
  void peek_blank() {
    while (current_peek() == ' ' || current_peek() == '\n') peek();
  }
  void skip_blank() {
    reset_peek();
    peek_blank();
    skip_to_peek();
  }

  // On a match the character is consumed, otherwise E0003. Because current() folds CRLF,
  // expect_char('\n') also accepts a CRLF.
  void expect_char(int ch) {
    if (current() == ch) {
      next();
      return;
    }
    fail("E0003", fmt::format("Expected token: \"{}\"", token_text(ch)));
  }
  // End of input counts as a line end, so the last entry needs no trailing newline.
  void expect_line_end() {
    if (current() == kEof) return;
    if (current() == '\n') {
      next();
      return;
    }
    fail("E0003", "Expected token: \"\u2424\"");
  }

  // A '-' counts only when a digit follows it, so "-5" is a number while "-brand" is not. The
  // look-ahead is reset and index does not move.
  bool is_number_start() {
    int ch = current();
    if (ch == '-') {
      reset_peek();
      ch = peek();
    }
    reset_peek();
    return is_digit(ch);
  }

  // Whether the line at the look-ahead position continues a pattern (it is indented text,
  // or a placeable at any indent).
  bool is_value_continuation() {
    const std::size_t column1 = peek_pos;
    peek_blank_inline();
    // A placeable line continues the pattern at any indent, even column 0.
    if (current_peek() == '{') {
      reset_peek_to(column1);
      return true;
    }
    // An unindented text line never continues a pattern.
    if (peek_pos == column1) return false;
    const int ch = current_peek();
    // An indented line that starts with }, ., [ or * begins a closing brace, an attribute, a
    // variant or a default variant, so the pattern ends there.
    if (ch == kEof || ch == '}' || ch == '.' || ch == '[' || ch == '*') return false;
    // On success the look-ahead returns to column 1, so the caller can measure the indent itself.
    reset_peek_to(column1);
    return true;
  }

  // Accepts "[" or "*[" at the look-ahead and restores peek_pos either way.
  bool is_variant_start() {
    const std::size_t saved = peek_pos;
    if (current_peek() == '*') peek();
    const bool yes = current_peek() == '[';
    reset_peek_to(saved);
    return yes;
  }

  // At a line end: whether the next line continues a comment of this level (0, 1 or 2).
  bool is_next_line_comment(int level) {
    if (current() != '\n') return false;
    reset_peek();
    int i = 0;
    // The next line must start with exactly level+1 '#' marks followed by a space or line end. For
    // level 1, "## x" continues, while "# x" and "### x" do not.
    while (i <= level) {
      if (peek() != '#') {
        reset_peek();
        return false;
      }
      ++i;
    }
    const int ch = peek();
    reset_peek();
    return ch == ' ' || ch == '\n';
  }

  // Example: if the fault is on the third line of an entry, index goes back to the newline before
  // that line, then moves forward line by line. It stops on the first line that starts with a
  // letter, '-' or '#', or at end of input.
  void skip_to_next_entry_start(std::size_t junk_start) {
    // Back to the start of the faulty line, unless that is before the junk itself.
    std::size_t last_newline = std::string_view::npos;
    if (!s_.empty()) {
      // index may equal the source size; the clamp keeps rfind's start inside the string.
      const std::size_t from = std::min(index, s_.size() - 1);
      last_newline = s_.rfind('\n', from);
    }
    if (last_newline != std::string_view::npos && junk_start < last_newline) index = last_newline;
    peek_pos = index;
    while (current() != kEof) {
      if (current() != '\n') {
        next();
        continue;
      }
      const int first = next();
      if (is_id_start(first) || first == '-' || first == '#') break;
    }
  }

private:
  std::string_view s_;
};

// The line ends and indentation between pattern lines, kept apart from text so dedent can cut the
// shared indent from them alone.
struct IndentMark {
  std::string value;
};

using Piece = std::variant<ast::TextElement, ast::Placeable, IndentMark>;

// Each parse() call builds a fresh Parser, so the nesting depth and the line counter start clean
// every time.
class Parser {
public:
  explicit Parser(std::string_view source) : ps_(source), source_(source) {}

  // Each loop reads one entry or one junk span and then skips blank lines. A single-'#' comment
  // with no blank line below it is held back; "##" and "###" comments are never held.
  ParseResult run() {
    ParseResult out;
    ps_.skip_blank_block();
    std::optional<ast::Comment> last_comment;
    while (ps_.current() != kEof) {
      ast::Entry entry = entry_or_junk(out.errors);
      const std::size_t blank_lines = ps_.skip_blank_block();
      // A comment belongs to the message or term right below it; followed by anything else
      // (or by a blank line) it stands alone.
      if (auto* c = std::get_if<ast::Comment>(&entry);
          c && c->kind == ast::Comment::Kind::Comment && blank_lines == 0 && ps_.current() != kEof) {
        last_comment = std::move(*c);
        continue;
      }
      if (last_comment) {
        if (auto* m = std::get_if<ast::Message>(&entry)) {
          m->comment = std::move(last_comment);
        } else if (auto* t = std::get_if<ast::Term>(&entry)) {
          t->comment = std::move(last_comment);
        } else {
          // When a held comment is followed by junk or by a group or resource comment, it goes
          // into the body on its own, ahead of that entry.
          out.resource.body.emplace_back(std::move(*last_comment));
        }
        last_comment.reset();
      }
      out.resource.body.push_back(std::move(entry));
    }
    return out;
  }

private:
  Stream ps_;
  std::string_view source_;
  int depth_ = 0;

  // Errors come in source order, so lines are counted on from the previous one.
  std::size_t counted_to_ = 0;
  std::size_t counted_line_ = 1;

  // Counts '\n' bytes, so a CRLF counts once and a lone CR not at all. With errors at offsets 10
  // and then 40, the second call counts only the newlines in [10, 40). A smaller offset restarts
  // the count from the top.
  std::size_t line_of(std::size_t offset) {
    offset = std::min(offset, source_.size());
    if (offset < counted_to_) {
      counted_to_ = 0;
      counted_line_ = 1;
    }
    counted_line_ += static_cast<std::size_t>(std::count(source_.begin() + static_cast<std::ptrdiff_t>(counted_to_),
                                                         source_.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
    counted_to_ = offset;
    return counted_line_;
  }

  // Every entry must end at a line end. The junk runs from the entry start up to the next entry
  // start.
  ast::Entry entry_or_junk(std::vector<ParseError>& errors) {
    const std::size_t start = ps_.index;
    try {
      ast::Entry entry = get_entry();
      ps_.expect_line_end();
      return entry;
    } catch (const Failure& f) {
      std::size_t error_index = ps_.index;
      ps_.skip_to_next_entry_start(start);
      const std::size_t next_start = ps_.index;
      // The look-ahead may have committed past a line end into the next entry. The clamp keeps the
      // reported offset within the junk span.
      if (next_start < error_index) error_index = next_start;
      errors.push_back(ParseError{f.code, f.message, error_index, line_of(error_index)});
      return ast::Junk{std::string(ps_.slice(start, next_start))};
    }
  }

  // The first character decides the entry kind. An indented line starts with a space, so it falls
  // through to E0002 and becomes junk.
  ast::Entry get_entry() {
    const int ch = ps_.current();
    if (ch == '#') return get_comment();
    if (ch == '-') return get_term();
    if (is_id_start(ch)) return get_message();
    fail("E0002", "Expected an entry start");
  }

  // The first line sets the level: one to three '#' give levels 0 to 2. Four or more marks fail
  // E0003, because the space is missing after the third. Later lines consume exactly level+1
  // marks, and their text is joined with '\n'; a bare "#" line adds only the separator.
  ast::Comment get_comment() {
    int level = -1;
    std::string content;
    for (;;) {
      int i = -1;
      while (ps_.current() == '#' && i < (level == -1 ? 2 : level)) {
        ps_.next();
        ++i;
      }
      if (level == -1) level = i;
      if (ps_.current() != '\n' && ps_.current() != kEof) {
        ps_.expect_char(' ');
        const std::size_t from = ps_.index;
        while (ps_.current() != '\n' && ps_.current() != kEof) ps_.next();
        content += ps_.slice(from, ps_.index);
      }
      if (ps_.is_next_line_comment(level)) {
        content += '\n';
        // Consumes the line end; the next pass of the loop consumes the marks.
        ps_.next();
      } else {
        break;
      }
    }
    ast::Comment c;
    c.kind = level == 0 ? ast::Comment::Kind::Comment
                        : (level == 1 ? ast::Comment::Kind::Group : ast::Comment::Kind::Resource);
    c.content = std::move(content);
    return c;
  }

  // A letter, then letters, digits, '_' or '-'.
  ast::Identifier get_identifier() {
    if (!is_id_start(ps_.current())) fail("E0004", "Expected a character from range: \"a-zA-Z\"");
    const std::size_t from = ps_.index;
    ps_.next();
    while (is_id_char(ps_.current())) ps_.next();
    return ast::Identifier{std::string(ps_.slice(from, ps_.index))};
  }

  // A message may have attributes alone with no value; with neither it fails E0005.
  ast::Message get_message() {
    ast::Message m;
    m.id = get_identifier();
    ps_.skip_blank_inline();
    ps_.expect_char('=');
    m.value = maybe_pattern();
    m.attributes = get_attributes();
    if (!m.value && m.attributes.empty())
      fail("E0005", fmt::format("Expected message \"{}\" to have a value or attributes", m.id.name));
    return m;
  }

  // Unlike a message, a term must have a value (E0006), and it gets no chance at attributes first.
  ast::Term get_term() {
    ps_.expect_char('-');
    ast::Identifier id = get_identifier();
    ps_.skip_blank_inline();
    ps_.expect_char('=');
    auto value = maybe_pattern();
    if (!value) fail("E0006", fmt::format("Expected term \"-{}\" to have a value", id.name));
    ast::Term t;
    t.id = std::move(id);
    t.value = std::move(*value);
    t.attributes = get_attributes();
    return t;
  }

  ast::Attribute get_attribute() {
    ps_.expect_char('.');
    ast::Attribute a;
    a.id = get_identifier();
    ps_.skip_blank_inline();
    ps_.expect_char('=');
    auto value = maybe_pattern();
    if (!value) fail("E0012", "Expected value");
    a.value = std::move(*value);
    return a;
  }

  // Blank lines, line ends included, may separate attributes. A line is tried as an attribute only
  // when its first non-blank character is '.'.
  std::vector<ast::Attribute> get_attributes() {
    std::vector<ast::Attribute> attrs;
    ps_.reset_peek();
    ps_.peek_blank();
    while (ps_.current_peek() == '.') {
      // A line that only looks like an attribute ends the entry there; it is parsed
      // again as the start of the next entry (and so becomes junk of its own).
      const std::size_t line_end = ps_.index;
      ps_.skip_to_peek();
      try {
        attrs.push_back(get_attribute());
      } catch (const Failure&) {
        // Going back to the end of the last good line lets entry_or_junk's expect_line_end
        // succeed, so the entry keeps the attributes already read.
        ps_.index = line_end;
        ps_.reset_peek();
        break;
      }
      ps_.reset_peek();
      ps_.peek_blank();
    }
    return attrs;
  }

  // A digit or '-' starts a numeric key; anything else must be an identifier, or get_identifier
  // fails E0004.
  std::variant<ast::Identifier, ast::NumberLiteral> get_variant_key() {
    const int ch = ps_.current();
    if (ch == kEof) fail("E0013", "Expected variant key");
    if (is_digit(ch) || ch == '-') return get_number();
    return get_identifier();
  }

  // Blank lines, line ends included, are allowed inside the brackets around the key.
  ast::Variant get_variant(bool has_default) {
    ast::Variant v;
    if (ps_.current() == '*') {
      if (has_default) fail("E0015", "Only one variant can be marked as default (*)");
      ps_.next();
      v.is_default = true;
    }
    ps_.expect_char('[');
    ps_.skip_blank();
    v.key = get_variant_key();
    ps_.skip_blank();
    ps_.expect_char(']');
    auto value = maybe_pattern();
    if (!value) fail("E0012", "Expected value");
    v.value = std::move(*value);
    return v;
  }

  // Each variant must end its line. The loop stops at the first line not starting with "[" or
  // "*[". Since a second '*' already fails E0015, passing both checks means exactly one default.
  std::vector<ast::Variant> get_variants() {
    std::vector<ast::Variant> variants;
    bool has_default = false;
    ps_.skip_blank();
    ps_.reset_peek();
    while (ps_.is_variant_start()) {
      variants.push_back(get_variant(has_default));
      if (variants.back().is_default) has_default = true;
      ps_.expect_line_end();
      ps_.skip_blank();
      ps_.reset_peek();
    }
    if (variants.empty()) fail("E0011", "Expected at least one variant after \"->\"");
    if (!has_default) fail("E0010", "Expected one of the variants to be marked as default (*)");
    return variants;
  }

  // At least one ASCII digit, or E0004.
  std::string get_digits() {
    const std::size_t from = ps_.index;
    while (is_digit(ps_.current())) ps_.next();
    if (ps_.index == from) fail("E0004", "Expected a character from range: \"0-9\"");
    return std::string(ps_.slice(from, ps_.index));
  }

  // The text is kept as written, so "-1.50" keeps its two fraction digits. "1." with no digits
  // after the point fails E0004.
  ast::NumberLiteral get_number() {
    std::string value;
    if (ps_.current() == '-') {
      ps_.next();
      value = "-" + get_digits();
    } else {
      value = get_digits();
    }
    if (ps_.current() == '.') {
      ps_.next();
      value += "." + get_digits();
    }
    return ast::NumberLiteral{std::move(value)};
  }

  // Text on the same line gives an inline pattern, with the spaces before it dropped. Otherwise
  // the parser looks past blank lines for a continuation line, so "key =\n    hello" gives a block
  // pattern. With neither, there is no value.
  std::optional<ast::Pattern> maybe_pattern() {
    ps_.reset_peek();
    ps_.peek_blank_inline();
    if (ps_.current_peek() != '\n' && ps_.current_peek() != kEof) {
      ps_.skip_to_peek();
      return get_pattern(false);
    }
    ps_.peek_blank_block();
    if (ps_.is_value_continuation()) {
      ps_.skip_to_peek();
      return get_pattern(true);
    }
    return std::nullopt;
  }

  ast::Pattern get_pattern(bool is_block) {
    std::vector<Piece> pieces;
    // For an inline pattern the first line is never dedented; only the indents of later lines set
    // the common indent.
    std::size_t common_indent = std::numeric_limits<std::size_t>::max();
    if (is_block) {
      const std::size_t first = ps_.skip_blank_inline();
      pieces.emplace_back(IndentMark{std::string(first, ' ')});
      common_indent = first;
    }
    for (;;) {
      const int ch = ps_.current();
      if (ch == kEof) break;
      if (ch == '\n') {
        ps_.reset_peek();
        const std::size_t blank_lines = ps_.peek_blank_block();
        if (ps_.is_value_continuation()) {
          ps_.skip_to_peek();
          const std::size_t indent = ps_.skip_blank_inline();
          common_indent = std::min(common_indent, indent);
          // blank_lines includes the line end being crossed. For "one\n      two" after a 4-space
          // block start, the marks are "    " and "\n      ", the common indent is 4, and dedent
          // gives "one\n  two".
          pieces.emplace_back(IndentMark{std::string(blank_lines, '\n') + std::string(indent, ' ')});
          continue;
        }
        // The line end is left in place for the caller's expect_line_end.
        ps_.reset_peek();
        break;
      }
      if (ch == '{') {
        pieces.emplace_back(get_placeable());
        continue;
      }
      // A stray '}' inside text is an error, not literal text.
      if (ch == '}') fail("E0027", "Unbalanced closing brace in TextElement.");
      pieces.emplace_back(get_text_element());
    }
    return dedent(std::move(pieces), common_indent);
  }

  // Each mark loses common_indent characters from its end, which are always indent spaces since
  // each mark's indent is at least the common one. Marks that end up empty are dropped. Adjacent
  // text is merged into one TextElement, and trailing spaces and line ends are cut from a final
  // text element.
  static ast::Pattern dedent(std::vector<Piece> pieces, std::size_t common_indent) {
    ast::Pattern out;
    auto& els = out.elements;
    for (auto& piece : pieces) {
      if (auto* p = std::get_if<ast::Placeable>(&piece)) {
        els.emplace_back(std::move(*p));
        continue;
      }
      std::string value;
      if (auto* ind = std::get_if<IndentMark>(&piece)) {
        value = std::move(ind->value);
        const std::size_t cut = std::min(common_indent, value.size());
        value.resize(value.size() - cut);
        if (value.empty()) continue;
      } else {
        value = std::move(std::get<ast::TextElement>(piece).value);
      }
      if (!els.empty()) {
        if (auto* prev = std::get_if<ast::TextElement>(&els.back())) {
          prev->value += value;
          continue;
        }
      }
      els.emplace_back(ast::TextElement{std::move(value)});
    }
    if (!els.empty()) {
      if (auto* last = std::get_if<ast::TextElement>(&els.back())) {
        auto& v = last->value;
        std::size_t end = v.size();
        while (end > 0 && (v[end - 1] == ' ' || v[end - 1] == '\n')) --end;
        v.resize(end);
        if (v.empty()) els.pop_back();
      }
    }
    return out;
  }

  // Stops at '{', '}', a line end or end of input. Since current() folds CRLF at the CR, that CR
  // stays out of the text, but a lone CR is kept.
  ast::TextElement get_text_element() {
    const std::size_t from = ps_.index;
    for (;;) {
      const int ch = ps_.current();
      if (ch == kEof || ch == '{' || ch == '}' || ch == '\n') break;
      ps_.next();
    }
    return ast::TextElement{std::string(ps_.slice(from, ps_.index))};
  }

  // Placeables and call-argument lists share one counter. On overflow the increment is undone
  // before throwing, because a destructor does not run when its constructor throws. During
  // unwinding the destructors bring depth_ back to zero after junk.
  struct DepthGuard {
    explicit DepthGuard(int& d) : depth(d) {
      if (++depth > kMaxNesting) {
        --depth;
        fail("E0030", "Expressions are nested too deeply");
      }
    }
    ~DepthGuard() { --depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    int& depth;
  };

  // Blank lines are allowed after '{' here and before '}' through get_expression's skip_blank.
  ast::Placeable get_placeable() {
    DepthGuard guard(depth_);
    ps_.expect_char('{');
    ps_.skip_blank();
    ast::Placeable p;
    p.expression = get_expression();
    ps_.expect_char('}');
    return p;
  }

  ast::ExpressionPtr get_expression() {
    ast::Expression selector = get_inline_expression();
    ps_.skip_blank();
    // A '-' not followed by '>' is left for get_placeable's expect_char('}') to reject.
    if (ps_.current() == '-') {
      ps_.reset_peek();
      if (ps_.peek() != '>') {
        ps_.reset_peek();
        return std::make_unique<ast::Expression>(std::move(selector));
      }
      // A message reference is never a valid selector: a plain one fails E0016, one with an
      // attribute fails E0018.
      if (const auto* m = std::get_if<ast::MessageReference>(&selector.value)) {
        if (!m->attribute) fail("E0016", "Message references cannot be used as selectors");
        fail("E0018", "Attributes of messages cannot be used as selectors");
      }
      if (const auto* t = std::get_if<ast::TermReference>(&selector.value); t && !t->attribute)
        fail("E0017", "Terms cannot be used as selectors");
      if (std::holds_alternative<ast::Placeable>(selector.value))
        fail("E0029", "Expected simple expression as selector");
      ps_.next();
      ps_.next();
      ps_.skip_blank_inline();
      // Only spaces may follow "->"; the variants start on the next line.
      ps_.expect_line_end();
      ast::SelectExpression sel;
      sel.selector = std::make_unique<ast::Expression>(std::move(selector));
      sel.variants = get_variants();
      return std::make_unique<ast::Expression>(ast::Expression{std::move(sel)});
    }
    // A term attribute may select variants but cannot be placed directly.
    if (const auto* t = std::get_if<ast::TermReference>(&selector.value); t && t->attribute)
      fail("E0019", "Attributes of terms cannot be used as placeables");
    return std::make_unique<ast::Expression>(std::move(selector));
  }

  // The number check comes before the '-' branch, so "-5" is a number and "-brand" a term
  // reference. Blank lines may sit between a callee and '(', but an attribute's '.' must come
  // right after the identifier.
  ast::Expression get_inline_expression() {
    const int ch = ps_.current();
    if (ch == '{') return ast::Expression{get_placeable()};
    if (ps_.is_number_start()) return ast::Expression{get_number()};
    if (ch == '"') return ast::Expression{get_string()};
    if (ch == '$') {
      ps_.next();
      return ast::Expression{ast::VariableReference{get_identifier()}};
    }
    if (ch == '-') {
      ps_.next();
      ast::TermReference t;
      t.id = get_identifier();
      if (ps_.current() == '.') {
        ps_.next();
        t.attribute = get_identifier();
      }
      ps_.reset_peek();
      ps_.peek_blank();
      if (ps_.current_peek() == '(') {
        ps_.skip_to_peek();
        t.arguments = get_call_arguments();
      }
      return ast::Expression{std::move(t)};
    }
    if (is_id_start(ch)) {
      ast::Identifier id = get_identifier();
      ps_.reset_peek();
      ps_.peek_blank();
      if (ps_.current_peek() == '(') {
        if (!is_function_name(id.name)) fail("E0008", "The callee has to be an upper-case identifier or a term");
        ps_.skip_to_peek();
        ast::FunctionReference f{std::move(id), get_call_arguments()};
        return ast::Expression{std::move(f)};
      }
      ast::MessageReference m;
      m.id = std::move(id);
      if (ps_.current() == '.') {
        ps_.next();
        m.attribute = get_identifier();
      }
      return ast::Expression{std::move(m)};
    }
    fail("E0028", "Expected an inline expression");
  }

  // "NUMBER" and "DATE-TIME" pass; "Number" does not.
  static bool is_function_name(const std::string& name) {
    if (name.empty() || !(name[0] >= 'A' && name[0] <= 'Z')) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
  }

  // A positional argument, or a named one (returned through `named`).
  std::optional<ast::Expression> get_call_argument(std::optional<ast::NamedArgument>& named) {
    ast::Expression exp = get_inline_expression();
    ps_.skip_blank();
    // After an identifier, a ':' makes a named argument; its value must be a string or number
    // literal.
    if (ps_.current() != ':') return exp;
    if (auto* m = std::get_if<ast::MessageReference>(&exp.value); m && !m->attribute) {
      ps_.next();
      ps_.skip_blank();
      named = ast::NamedArgument{std::move(m->id), get_literal()};
      return std::nullopt;
    }
    fail("E0009", "The argument name has to be a simple identifier");
  }

  // A trailing comma is accepted, because the loop checks for ')' again after each ','. "()" gives
  // an empty list. A non-empty names set means a named argument has been seen, so a later
  // positional one fails E0021.
  ast::CallArguments get_call_arguments() {
    DepthGuard guard(depth_);
    ast::CallArguments args;
    std::set<std::string> names;
    ps_.expect_char('(');
    ps_.skip_blank();
    for (;;) {
      if (ps_.current() == ')') break;
      std::optional<ast::NamedArgument> named;
      auto positional = get_call_argument(named);
      if (named) {
        if (!names.insert(named->name.name).second) fail("E0022", "Named arguments must be unique");
        args.named.push_back(std::move(*named));
      } else if (!names.empty()) {
        fail("E0021", "Positional arguments must not follow named arguments");
      } else {
        args.positional.push_back(std::move(*positional));
      }
      ps_.skip_blank();
      if (ps_.current() == ',') {
        ps_.next();
        ps_.skip_blank();
        continue;
      }
      break;
    }
    ps_.expect_char(')');
    return args;
  }

  std::variant<ast::StringLiteral, ast::NumberLiteral> get_literal() {
    if (ps_.is_number_start()) return get_number();
    if (ps_.current() == '"') return get_string();
    fail("E0014", "Expected literal");
  }

  // A string must close on its own line (E0020); running off the end of input fails in expect_char
  // as E0003. Escapes are stored as written, not decoded.
  ast::StringLiteral get_string() {
    ps_.expect_char('"');
    std::string value;
    for (;;) {
      const int ch = ps_.current();
      if (ch == kEof || ch == '"' || ch == '\n') break;
      ps_.next();
      if (ch == '\\') {
        value += get_escape_sequence();
      } else {
        value += static_cast<char>(ch);
      }
    }
    if (ps_.current() == '\n') fail("E0020", "Unterminated string expression");
    ps_.expect_char('"');
    return ast::StringLiteral{std::move(value)};
  }

  std::string get_escape_sequence() {
    const int next = ps_.current();
    if (next == '\\' || next == '"') {
      ps_.next();
      return std::string{'\\', static_cast<char>(next)};
    }
    if (next == 'u' || next == 'U') {
      const int digits = next == 'u' ? 4 : 6;
      ps_.next();
      std::string seq;
      for (int i = 0; i < digits; ++i) {
        const int ch = ps_.current();
        if (!is_hex(ch)) {
          fail("E0026", fmt::format("Invalid Unicode escape sequence: \\{}{}{}.", static_cast<char>(next), seq,
                                    ch == kEof ? std::string() : token_text(ch)));
        }
        seq += static_cast<char>(ch);
        ps_.next();
      }
      return std::string{'\\', static_cast<char>(next)} + seq;
    }
    fail("E0025", fmt::format("Unknown escape sequence: \\{}.", next == kEof ? std::string() : token_text(next)));
  }
};

}  // namespace

// A text in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// The byte offset is not included, only the line.
std::string debug_string(const ParseError& error) {
  return fmt::format("ParseError {{ code: {}, line: {}, message: {} }}", debug_quote(error.code), error.line,
                     debug_quote(error.message));
}

ParseResult parse(std::string_view source) { return Parser(source).run(); }

}  // namespace quorvane::i18n
