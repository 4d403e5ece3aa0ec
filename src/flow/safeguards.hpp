#pragma once
// Buying safeguards for cash: the player picks how many on a slider that never offers more than
// they can pay, and the cash is taken and announced as every cash change is. A run saved for
// later must be given up first: a purchase is a move of its own, not part of that run.

#include "script/script.hpp"
#include "ui/menu.hpp"

#include <cstdint>

namespace kelmoran::flow::safeguards {

// The price of one safeguard.
inline constexpr std::int64_t kPrice = 700;
// The most cash one purchase takes into account, so one purchase offers at most 142.
inline constexpr std::int64_t kCashCap = 100000;

// The most safeguards one purchase offers with this cash: the cash (a debt counting as none, at
// most kCashCap) divided by the price, the remainder dropped.
std::int64_t largest_amount(std::int64_t cash);

// The purchase menu: the "amount" slider from 1 to the largest amount, starting at half of it;
// "buy"; "back", also Escape.
ui::menu::Menu purchase_menu(std::int64_t cash);

// The amount a choice buys: the slider's value (1 without one), kept within 1 and the largest.
std::int64_t chosen_amount(const ui::menu::Choice& choice, std::int64_t largest);

// The purchase, from the main menu.
script::Task<void> buy(script::Script s);

}  // namespace kelmoran::flow::safeguards
