#include "log/log.hpp"

int main() {
  quorvane::log::install(quorvane::log::Filter::parse("info"), quorvane::log::Style::Auto);
  return 0;
}
