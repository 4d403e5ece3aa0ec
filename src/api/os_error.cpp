#include "api/os_error.hpp"

#include <unistd.h>

#include <cerrno>

namespace kelmoran::api {

ApiError os_error(int code) { return ApiError{std::generic_category().message(code), 0}; }

ApiError os_error(const std::error_code& code) { return ApiError{code.message(), 0}; }

tl::expected<void, ApiError> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(os_error(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace kelmoran::api
