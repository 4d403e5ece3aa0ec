#pragma once
// File work shared by the downloads, the archive extractor and the preview cache: the system's
// own description of a failure, and a write that finishes or says why it could not.

#include "api/error.hpp"

#include <tl/expected.hpp>

#include <string_view>
#include <system_error>

namespace kelmoran::api {

// The operating system's description of errno `code`, status 0.
ApiError os_error(int code);
ApiError os_error(const std::error_code& code);

// Writes all of `data` to `fd`, going on after short writes and interrupted calls.
tl::expected<void, ApiError> write_all(int fd, std::string_view data);

}  // namespace kelmoran::api
