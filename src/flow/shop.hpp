#pragma once
// The shop's flows that the rest of the game uses too: downloading and installing packs with
// spoken progress (the start-up fetches "default" this way).

#include "script/script.hpp"

#include <string>
#include <vector>

namespace kelmoran::flow::shop {

// Downloads and installs each named pack in turn, saying which of how many it is; a failure is
// logged, shown to the player and does not stop the others. True when every pack was installed.
// Downloads are not counted here.
script::Task<bool> download(script::Script s, std::vector<std::string> names);

}  // namespace kelmoran::flow::shop
