/*
 * Sends the player's star rating of a pack as a POST with both values in the query.
 */
#include "api/rate.hpp"

#include "api/client.hpp"

#include <string>

namespace kelmoran::api {

tl::expected<void, ApiError> rate(std::string_view pack, std::uint8_t rating) {
  Request request;
  request.method = Method::Post;
  request.path = "/rate";
  request.query = {{"name", std::string(pack)}, {"rating", std::to_string(rating)}};
  request.timeout = kRateTimeout;
  // Only success or the first error is kept; the Response itself is discarded.
  return send(request).and_then(check).map([](const Response&) {});
}

}  // namespace kelmoran::api
