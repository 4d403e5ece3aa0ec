// A refused reply's body comes from the server: whatever it holds, check() must end in an error
// carrying the status and either the server's message or "HTTP <status>".
#include "api/client.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelmoran::api::Response response;
  response.status = 500;
  response.body.assign(reinterpret_cast<const char*>(data), size);
  const auto result = kelmoran::api::check(std::move(response));
  if (result.has_value() || result.error().status != 500) std::abort();
  return 0;
}
