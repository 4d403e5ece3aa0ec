#pragma once
// Spoken forms the level screen needs that are built from several localised parts.

#include "app/ctx.hpp"

#include <string>

namespace kelmoran::game::words {

// A length of time in words ("1 hour, 1 minute, 1 second"), the units with a zero count left out.
std::string duration(quorvane::Ctx& ctx, double seconds);

}  // namespace kelmoran::game::words
