#pragma once
// The pack shop's flows: browsing the shop or the player's own packs, buying an installed pack,
// and downloading packs with spoken progress (the start-up and the two-player flows fetch a
// missing pack the same way).

#include "api/download.hpp"
#include "flow/shop_entries.hpp"
#include "script/script.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kelmoran::flow::shop {

// The shop (mine false: packs to buy or download) or the owned-pack view (mine true: packs to
// make current), pass after pass, until the player leaves, buys a pack or chooses one. The
// owned-pack view first asks to discard a saved run and leaves when the player keeps it.
script::Task<void> browse(script::Script s, bool mine);

// Sells an installed pack: too few coins are said ("packno"); otherwise the question (its key
// with the price) and the saved-run question are asked, and only a pack with levels is paid for
// and made current. True when it was bought.
script::Task<bool> buy_pack(script::Script s, std::string name, std::int64_t price, std::string question_key);

// Counts the packs in "totalDownloads", then downloads them.
script::Task<bool> fetch_packs(script::Script s, std::vector<Entry> entries);

// Downloads and installs each named pack in turn, saying which of how many it is; a failure is
// logged, shown to the player and does not stop the others. True when every pack was installed.
// Downloads are not counted here. `timeout` bounds each pack's download.
script::Task<bool> download(script::Script s, std::vector<std::string> names,
                            std::chrono::milliseconds timeout = api::kFetchTimeout);

}  // namespace kelmoran::flow::shop
