#include "api/version.hpp"

#include "api/client.hpp"
#include "api/json.hpp"

namespace kelmoran::api {

std::optional<std::string> version_of(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto it = reply.find(std::string(kGameId));
  if (it == reply.end() || !it->is_string()) return std::nullopt;
  std::string version = server_text(it->get_ref<const std::string&>(), kVersionMaxChars);
  if (version.empty()) return std::nullopt;
  return version;
}

tl::expected<std::string, ApiError> latest_version() {
  Request request;
  request.path = "/versions";
  request.timeout = kVersionTimeout;
  request.body_limit = kVersionReplyMaxBytes;
  return send(request)
      .and_then(check)
      .and_then([](const Response& response) { return read_json(response.body, kVersionReplyMaxBytes); })
      .and_then([](const nlohmann::json& reply) -> tl::expected<std::string, ApiError> {
        if (auto version = version_of(reply)) return std::move(*version);
        return tl::unexpected(ApiError{"no version", 0});
      });
}

// A macOS disk image on the maker's page would be of no use to a Linux player: the page itself
// lets them choose.
std::string download_url() { return std::string(kDownloadPage); }

}  // namespace kelmoran::api
