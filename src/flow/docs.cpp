#include "flow/docs.hpp"

#include "app/ctx.hpp"
#include "base/utf8.hpp"
#include "log/log.hpp"
#include "platform.hpp"
#include "state/beat.hpp"
#include "state/save.hpp"
#include "storage/durable.hpp"
#include "text.hpp"
#include "ui/ops.hpp"

#include <fmt/format.h>
#include <md4c-html.h>

namespace kelmoran::flow::docs {
namespace {

namespace fs = std::filesystem;
using quorvane::Ctx;

constexpr std::string_view kTarget = "kelmoran::flow::docs";

// The manual and the change list are read whole and converted at once: bounded like the FTL
// files beside them, so a swapped or damaged file cannot freeze the game. A file that cannot be
// read is logged and read as empty.
constexpr std::size_t kDocMaxBytes = 4 * 1024 * 1024;

std::string read_text(const std::optional<fs::path>& path) {
  if (!path) return {};
  auto text = quorvane::storage::read_file(*path, kDocMaxBytes);
  if (!text) {
    quorvane::log::warn(kTarget, "docs: cannot read {}: {}", quorvane::base::utf8_lossy(path->string()), text.error().text);
    return {};
  }
  return std::move(*text);
}

void append_html(const MD_CHAR* text, MD_SIZE size, void* out) { static_cast<std::string*>(out)->append(text, size); }

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

std::string_view code_of(std::optional<std::int64_t> lang) {
  if (lang == 2) return "es";
  if (lang == 3) return "pt";
  return "en";
}

std::optional<fs::path> localized(Ctx& ctx, std::string_view name, std::string_view ext) {
  const std::string_view code = code_of(ctx.state_mut<state::Beat>().player.lang);
  const fs::path docs = ctx.assets / "docs";
  if (fs::path first = docs / fmt::format("{}-{}.{}", name, code, ext); is_file(first)) return first;
  if (fs::path english = docs / fmt::format("{}-{}.{}", name, "en", ext); is_file(english)) return english;
  return std::nullopt;
}

std::string manual_page(std::string_view code, std::string_view title, std::string_view markdown) {
  std::string body;
  // CommonMark and pipe tables only: no other extension changes how the manual reads.
  (void)md_html(markdown.data(), static_cast<MD_SIZE>(markdown.size()), append_html, &body, MD_FLAG_TABLES, 0);
  return fmt::format(
      "<!doctype html>\n<html lang=\"{}\"><head><meta charset=\"utf-8\"><title>{}</title></head><body>\n{}</body></html>\n",
      code, title, body);
}

std::vector<std::string> change_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = quorvane::base::trim_white_space(text.substr(0, end));
    if (!line.empty()) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<ManualPage> manual_for(Ctx& ctx) {
  const std::optional<fs::path> source = localized(ctx, "manual", "md");
  if (!source) {
    quorvane::log::warn(kTarget, "docs: no manual found");
    return std::nullopt;
  }
  const std::string code(code_of(ctx.state_mut<state::Beat>().player.lang));
  ManualPage out;
  out.html = manual_page(code, text::tr("window-title").resolve(ctx), read_text(source));
  out.folder = ctx.storage.path.parent_path();
  out.file = fmt::format("manual-{}.html", code);
  return out;
}

fs::path page_path(const ManualPage& page) {
  std::error_code ec;
  fs::path folder = page.folder;
  if (folder.empty()) folder = fs::temp_directory_path(ec);
  return folder / page.file;
}

std::optional<text::Text> write_and_open(const ManualPage& page, std::chrono::milliseconds limit,
                                         std::function<void(text::Text)> late) {
  std::error_code ec;
  const fs::path file = page_path(page);
  fs::create_directories(file.parent_path(), ec);
  const std::string shown = quorvane::base::utf8_lossy(file.string());
  if (auto written = player::write_atomic(file, page.html); !written) {
    quorvane::log::warn(kTarget, "docs: cannot write {}: {}", shown, written.error().message());
    return text::tr("manual-write-failed").arg("path", shown).arg("error", written.error().message());
  }
  platform::LateFailure late_failure;
  if (late) {
    late_failure = [late, shown](const std::string& error) {
      quorvane::log::warn(kTarget, "docs: cannot open {}: {}", shown, error);
      late(text::tr("manual-open-failed").arg("path", shown));
    };
  }
  // Judged by how the viewer's opener ends (xdg-open exits non-zero when nothing took the page).
  if (auto opened = platform::open_path_judged(file.string(), limit, std::move(late_failure)); !opened) {
    quorvane::log::warn(kTarget, "docs: cannot open {}: {}", shown, opened.error());
    return text::tr("manual-open-failed").arg("path", shown);
  }
  return std::nullopt;
}

script::Task<void> open_manual(script::Script s) {
  std::optional<ManualPage> page = co_await s.with([](Ctx& ctx) { return manual_for(ctx); });
  if (!page) {
    co_await ui::ops::read(s, text::tr("manual-missing"));
    co_return;
  }
  // An opener that gives up only after the wait below (xdg-open, when no program takes the
  // page) is still told: the failure is said whole once it comes, wherever the player is then.
  const std::string late_line = co_await s.with([path = page_path(*page)](Ctx& ctx) {
    return text::tr("manual-open-failed").arg("path", quorvane::base::utf8_lossy(path.string())).resolve(ctx);
  });
  const quorvane::speech::Speech speech = co_await s.with([](Ctx& ctx) { return ctx.speech; });
  // Writing the page flushes it to the disk, which can stall, and the opener is waited for: never
  // in the frame.
  const auto failure = co_await s.background([page = std::move(*page), speech, late_line] {
    return write_and_open(page, platform::kOpenerLimit, [speech, late_line](text::Text) { speech.say_whole(late_line); });
  });
  if (failure && *failure) co_await ui::ops::read(s, std::move(**failure));
}

script::Task<void> changes(script::Script s) {
  std::vector<text::Text> lines = co_await s.with([](Ctx& ctx) {
    std::vector<text::Text> out;
    for (auto& line : change_lines(read_text(localized(ctx, "changes", "txt")))) out.push_back(text::Text::raw(std::move(line)));
    return out;
  });
  (void)co_await ui::ops::menu(s, ui::menu::info_menu(ui::menu::Title(text::tr("changes-menu")), std::move(lines)));
}

}  // namespace kelmoran::flow::docs
