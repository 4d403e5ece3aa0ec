#pragma once
// Double or nothing: the whole cash on one coin toss.

#include "minis/common.hpp"

namespace kelmoran::minis::double_ {
Task<void> play(Script s);
}  // namespace kelmoran::minis::double_
