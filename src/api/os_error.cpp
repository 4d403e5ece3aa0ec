/*
 * Turns operating-system failures into ApiErrors, marking ENOSPC and EDQUOT as DiskFull, and
 * writes a buffer to a descriptor in full.
 */
#include "api/os_error.hpp"

#include <unistd.h>

#include <cerrno>

namespace kelmoran::api {

namespace {

ErrorKind kind_of(int code) { return code == ENOSPC || code == EDQUOT ? ErrorKind::DiskFull : ErrorKind::Other; }

}  // namespace

ApiError os_error(int code) { return ApiError{std::generic_category().message(code), 0, kind_of(code)}; }

ApiError os_error(const std::error_code& code) {
  // Only these two categories hold errno values; another category's number could equal ENOSPC by
  // chance.
  const bool system = code.category() == std::generic_category() || code.category() == std::system_category();
  return ApiError{code.message(), 0, system ? kind_of(code.value()) : ErrorKind::Other};
}

tl::expected<void, ApiError> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // The interrupted call wrote nothing, so it is simply retried.
      if (errno == EINTR) continue;
      return tl::unexpected(os_error(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace kelmoran::api
