/*
 * Reads the packs folder to group packs into classes and to list the quiz's music pieces. The
 * packs folder is opened once, and each pack's folder is opened under it as a PackFolder. group
 * then links packs that share the fingerprints of their probed sounds or a normalised name,
 * keeping those links in a parent map that find resolves. scan then lists each pack's numbered
 * music and its loop and fail files. PackFolder caches every fingerprint it has looked up, hits
 * and misses alike, so grouping and listing open each sound at most once per folder.
 */
#include "minis/quiz_scan.hpp"

#include "base/case.hpp"
#include "base/utf8.hpp"
#include "state/text_checks.hpp"

#include <highwayhash/sip_hash.h>
#include <utf8proc.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

namespace kelmoran::minis::quiz {
namespace {

// The sounds compared between packs, in this order.
constexpr std::array<const char*, 8> kProbed = {"name", "loop", "fail", "1music", "2music", "3music", "a2", "a3"};
// These are matched against folded text, so "Copy", "COPIA" and the like match as well, because
// normalise lower-cases the name before cutting.
constexpr std::array<std::string_view, 4> kCopyWords = {"copy", "copia", "duplicate", "duplicado"};

// A file descriptor closed when it goes.
class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  // The source is left at -1, so only one object ever closes the descriptor.
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  // The self check matters: without it, reset would close the very descriptor about to be taken
  // back.
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

// Opening never waits on a FIFO (O_NONBLOCK) and never follows a link at the last step.
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Callers pass a temporary Fd, which closes once the fingerprint is made. A missing, non-regular,
// empty or short-read file gives nothing.
std::optional<std::string> print_of(const Fd& fd) {
  if (!fd.ok()) return std::nullopt;
  struct stat st {};
  // Empty files are refused, so two empty sounds never count as the same piece.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Example: a 100000-byte file hashes its first 32768 bytes, but the string still begins with
  // 100000, so files that differ in size never match.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, kPrintBytes));
  std::array<char, kPrintBytes> buffer{};
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd.get(), buffer.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;  // an error, or the file ended before its size said
    got += static_cast<std::size_t>(r);
  }
  // Up to 20 decimal digits, a colon, 16 hex digits and the terminator make 38 bytes, which fit in
  // 48.
  char text[48];
  std::snprintf(text, sizeof text, "%llu:%016llx", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(siphash13(std::string_view(buffer.data(), n))));
  return std::string(text);
}

// The end of `s` without its trailing Unicode white space.
std::size_t end_without_space(std::string_view s) {
  // end moves past each code point that is not white space, and an undecodable byte counts as not
  // space. Example: "ab  " gives 2, and all-space text gives 0.
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto cp = quorvane::base::decode_utf8(s, pos);
    if (!cp || !quorvane::base::is_white_space(*cp)) end = pos;
  }
  return end;
}

// Works byte by byte, so set must hold only ASCII characters.
std::string without_trailing(std::string s, std::string_view set) {
  while (!s.empty() && set.find(s.back()) != std::string_view::npos) s.pop_back();
  return s;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "Name (3)" -> "Name": only parentheses holding nothing but digits are a copy's number.
std::string cut_number(std::string s) {
  const std::string_view t(s.data(), end_without_space(s));
  if (t.empty() || t.back() != ')') return s;
  const std::size_t open = t.rfind('(');
  // The substring is what lies between '(' and the final ')'. For "Name (3)", open is 5 and the
  // size is 8, so the substring is "3". Empty parentheses fail all_digits and are kept.
  if (open == std::string_view::npos || !all_digits(t.substr(open + 1, t.size() - open - 2))) return s;
  const std::string_view before = t.substr(0, open);
  return std::string(before.substr(0, end_without_space(before)));
}

// "Name - Copy 2" -> "Name": each copy word in turn, after the digits and separators that
// follow it.
std::string cut_copy_words(std::string s) {
  // u is rebuilt from the current s for each word and is kept only on a match. This way a name
  // like "level 2" keeps its digits, while "name - copy 2" loses its digits, its separators and
  // then the word, giving "name".
  for (const std::string_view word : kCopyWords) {
    std::string u = s.substr(0, end_without_space(s));
    u = without_trailing(std::move(u), "0123456789");
    u = without_trailing(std::move(u), " -_");
    if (u.size() >= word.size() && std::string_view(u).substr(u.size() - word.size()) == word) {
      u.resize(u.size() - word.size());
      s = without_trailing(std::move(u), " -_");
    }
  }
  return s;
}

// Lower case, canonical decomposition, combining diacritical marks (U+0300..U+036F) dropped.
std::string fold(std::string_view name) {
  // Lower-casing comes first so that decomposition sees the lower-case letters.
  std::string lower;
  std::size_t pos = 0;
  while (pos < name.size()) quorvane::base::append_utf8(lower, quorvane::base::lower(quorvane::base::next_code_point(name, pos)));
  utf8proc_uint8_t* decomposed = nullptr;
  const auto len = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(lower.data()),
                                static_cast<utf8proc_ssize_t>(lower.size()), &decomposed,
                                static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
  // Frees the buffer utf8proc allocated on every return path.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(decomposed, &std::free);
  // If decomposition fails, the name is still lower-cased but keeps its accents.
  if (len < 0 || decomposed == nullptr) return lower;
  const std::string_view d(reinterpret_cast<const char*>(decomposed), static_cast<std::size_t>(len));
  std::string out;
  pos = 0;
  while (pos < d.size()) {
    const std::size_t at = pos;
    const char32_t cp = quorvane::base::next_code_point(d, pos);
    // Example: "é" decomposes to "e" followed by U+0301, and only the "e" is kept.
    if (cp >= 0x0300 && cp <= 0x036F) continue;
    out.append(d.substr(at, pos - at));
  }
  return out;
}

// One pack's folder, opened once (never through a link) and asked for its files by name.
class PackFolder {
public:
  PackFolder(const Fd& packs, const std::string& name) {
    // A pack folder that is a link, or a name refused by is_plain_name, leaves fd_ unset, and
    // every later lookup on it then gives nothing.
    if (packs.ok() && state::text::is_plain_name(name)) {
      fd_ = Fd(::openat(packs.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
  }

  // The fingerprint of "<stem>.ogg", read once however often it is asked for.
  const std::optional<std::string>& print(const std::string& stem) {
    // The returned reference points into a std::map node, so it stays valid when later stems are
    // added.
    const auto it = prints_.find(stem);
    if (it != prints_.end()) return it->second;
    std::optional<std::string> p;
    // A failed open is cached as nothing too, so it is never retried.
    if (fd_.ok()) p = print_of(Fd(::openat(fd_.get(), (stem + ".ogg").c_str(), kReadFlags)));
    return prints_.emplace(stem, std::move(p)).first->second;
  }

  // Whether "<stem>.ogg" is a regular file itself (not a link to one).
  bool is_regular(const std::string& stem) const {
    struct stat st {};
    // Links are not followed here, to match the O_NOFOLLOW rule used when a sound is read.
    return fd_.ok() && ::fstatat(fd_.get(), (stem + ".ogg").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
  }

  // The k of every regular "<k>music.ogg" with 1 <= k <= levels (k written without leading
  // zeros), in k order, from one listing of the folder.
  std::vector<std::uint64_t> music(std::int64_t levels) const {
    std::vector<std::uint64_t> out;
    if (!fd_.ok() || levels < 1) return out;
    // fdopendir takes over the descriptor it is given and closedir closes it. Working on a copy
    // keeps fd_ open for later print and is_regular calls.
    const int copy = ::dup(fd_.get());
    if (copy < 0) return out;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
      ::close(copy);
      return out;
    }
    ::rewinddir(dir);
    constexpr std::string_view kSuffix = "music.ogg";
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name(entry->d_name);
      if (name.size() <= kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) continue;
      const std::string_view digits = name.substr(0, name.size() - kSuffix.size());
      // Refusing leading zeros gives each k a single file name, so "01music" is skipped.
      if (!all_digits(digits) || digits[0] == '0') continue;
      std::uint64_t k = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
      // from_chars reports out-of-range past 64 bits, and the entry is then skipped.
      if (ec != std::errc() || end != digits.data() + digits.size()) continue;  // beyond 64 bits: beyond any level
      if (k > static_cast<std::uint64_t>(levels)) continue;
      if (is_regular(std::string(digits) + "music")) out.push_back(k);
    }
    ::closedir(dir);
    // readdir returns entries in no set order, hence the sort.
    std::sort(out.begin(), out.end());
    return out;
  }

private:
  Fd fd_;
  std::map<std::string, std::optional<std::string>> prints_;
};

Fd open_packs(const std::filesystem::path& packs_dir) {
  // If this fails, every PackFolder built on it fails too, and the scan finds no sounds.
  return Fd(::open(packs_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// A later pack's whole tree joins the earlier pack's tree.
void unite(std::map<std::string, std::string>& parents, const std::string& earlier, const std::string& later) {
  // Only roots are linked together, so no chain ever loops back on itself.
  const std::string a = find(parents, earlier);
  const std::string b = find(parents, later);
  if (a != b) parents[b] = a;
}

std::map<std::string, std::string> group(const std::vector<std::string>& names, std::vector<PackFolder>& folders) {
  std::map<std::string, std::string> parents;
  for (const auto& n : names) parents.emplace(n, n);
  std::map<std::string, std::string> by_print;
  std::map<std::string, std::string> by_name;
  // Names are taken in the order given, so the representative of a merged class is always the root
  // of the earlier group.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    std::vector<std::string> parts;
    for (const char* stem : kProbed) {
      if (const auto& p = folders[i].print(stem)) parts.push_back(std::string(stem) + "=" + *p);
    }
    // A pack with no probed sounds gets no key, so such packs are not all lumped into one class.
    if (!parts.empty()) {
      // Sorting makes the key independent of probe order. Packs match only when the same set of
      // probed sounds exists with equal fingerprints. For example, a pack with name and loop does
      // not match one with name, loop and fail.
      std::sort(parts.begin(), parts.end());
      std::string key;
      for (const auto& part : parts) key += (key.empty() ? "" : "|") + part;
      const auto [it, added] = by_print.emplace(std::move(key), n);
      if (!added) unite(parents, it->second, n);
    }
    // An empty normalised name, such as one made only of punctuation, joins nothing.
    if (std::string norm = normalise(n); !norm.empty()) {
      const auto [it, added] = by_name.emplace(std::move(norm), n);
      if (!added) unite(parents, it->second, n);
    }
  }
  std::map<std::string, std::string> classes;
  // Each name is resolved through find, so every entry names its root directly.
  for (const auto& n : names) classes[n] = find(parents, n);
  return classes;
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
  const highwayhash::HH_U64 key[2] = {0, 0};
  return highwayhash::SipHash13(key, bytes.data(), bytes.size());
}

// Follows the same rules as a sound read through PackFolder, but opens the file by its path.
std::optional<std::string> fingerprint(const std::filesystem::path& file) {
  return print_of(Fd(::open(file.c_str(), kReadFlags)));
}

std::string normalise(std::string_view name) {
  std::string s = fold(name);
  for (;;) {
    // Repeats until nothing changes. For example, "song (2) - copy" first loses "copy" to become
    // "song (2)", and then loses the "(2)".
    std::string next = cut_copy_words(cut_number(s));
    if (next == s) break;
    s = std::move(next);
  }
  std::string out;
  // Non-ASCII letters left after folding are dropped entirely.
  for (const char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

std::string find(std::map<std::string, std::string>& parents, const std::string& name) {
  std::string root = name;
  // A name with no entry, or one that maps to itself, is a root. Only the starting name is
  // re-pointed at the root.
  for (auto it = parents.find(root); it != parents.end() && it->second != root; it = parents.find(root)) {
    root = it->second;
  }
  parents[name] = root;
  return root;
}

std::map<std::string, std::string> pack_classes(const std::filesystem::path& packs_dir,
                                                const std::vector<std::string>& names) {
  const Fd packs = open_packs(packs_dir);
  std::vector<PackFolder> folders;
  folders.reserve(names.size());
  for (const auto& n : names) folders.emplace_back(packs, n);
  return group(names, folders);
}

Scan scan(const std::filesystem::path& packs_dir, const std::vector<std::pair<std::string, std::int64_t>>& packs) {
  const Fd packs_fd = open_packs(packs_dir);
  std::vector<std::string> names;
  std::vector<PackFolder> folders;
  names.reserve(packs.size());
  folders.reserve(packs.size());
  for (const auto& [name, levels] : packs) {
    names.push_back(name);
    folders.emplace_back(packs_fd, name);
  }
  Scan out;
  // Grouping first fills each folder's cache for the probed stems, so the loop, fail and numbered
  // music prints below reuse those reads.
  out.classes = group(names, folders);
  for (std::size_t i = 0; i < packs.size(); ++i) {
    const auto add = [&](const std::string& stem) { out.songs.push_back(Song{names[i], stem, folders[i].print(stem)}); };
    // The best level caps which numbered music files are listed.
    for (const std::uint64_t k : folders[i].music(packs[i].second)) add(std::to_string(k) + "music");
    for (const char* stem : {"loop", "fail"}) {
      if (folders[i].is_regular(stem)) add(stem);
    }
  }
  return out;
}

}  // namespace kelmoran::minis::quiz
