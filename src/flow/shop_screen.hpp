#pragma once
// The screen of the pack shop and of the owned-pack view: the player moves row by row and hears
// each pack, finds one by typing its first letters, marks packs for a download of several,
// listens to a server preview (Tab) and to an installed pack's own name sound, changes the sort
// order (Left, Right) and chooses. It never changes packs or the save: it stores one Action in
// its result slot and pops, and the shop flow carries the action out.
//
// The rows are kept in the order they were built; the list order is a permutation of row numbers,
// so a change of sort order sorts numbers by keys computed once (construction may run on a
// background task, since it folds and ranks every name).

#include "flow/shop_entries.hpp"
#include "script/script.hpp"
#include "task.hpp"

#include "api/preview.hpp"
#include "app/screen.hpp"
#include "audio/audio.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelmoran::flow::shop {

struct Action {
  struct Back {};
  struct DownloadAll {};
  struct Download {
    std::vector<Entry> entries;
  };
  struct Buy {
    Entry entry;
  };
  struct Choose {
    Entry entry;
  };
  std::variant<Back, DownloadAll, Download, Buy, Choose> value;
};

// What the flow hands the screen for one pass of the shop.
struct ShopList {
  bool mine = false;
  // The rows, a bulk row first when there is one.
  std::vector<Entry> entries;
  std::size_t downloadable_count = 0;
  // Packs listed, the bulk row not counted.
  std::size_t listed_count = 0;
  // The catalogue was fetched in this pass.
  bool online = false;
  Records records;
  std::filesystem::path packs_dir;
  double mean_rating = kNeutralRating;
};

// How long typed letters keep adding to the search, in seconds.
inline constexpr double kSearchPause = 1.5;
// How long after a row is spoken its pack's name sound starts, in seconds.
inline constexpr double kNameSoundDelay = 1.0;

class ShopScreen : public quorvane::Screen {
public:
  // Sorts the rows by name at once. `preview_parent` is where the preview cache goes when the
  // shared temporary folder cannot be used (the settings store's folder).
  ShopScreen(ShopList list, script::ResultSlot<Action> result, std::filesystem::path preview_parent);

  std::string_view name() const override { return "shop"; }
  void on_enter(quorvane::Ctx& ctx) override;
  void on_exit(quorvane::Ctx& ctx) override;
  quorvane::Transition update(quorvane::Ctx& ctx) override;

  // The rows in list order, and the cursor's position in it.
  std::vector<Entry> rows() const;
  std::optional<std::size_t> cursor() const { return cursor_; }
  SortMode sort_mode() const { return modes_[sort_index_]; }

private:
  using PreviewResult = tl::expected<std::optional<std::filesystem::path>, api::ApiError>;

  Entry& row(std::size_t position) { return list_.entries[order_[position]]; }
  const Entry& row(std::size_t position) const { return list_.entries[order_[position]]; }
  bool on_row() const { return cursor_ && *cursor_ < order_.size(); }

  void stop_sounds();
  void finish(Action action);
  void resort();
  void search(quorvane::Ctx& ctx, std::string_view typed);
  void announce(quorvane::Ctx& ctx);
  void choose();
  void change_sort(quorvane::Ctx& ctx, bool forward);
  void play_pending_name(quorvane::Ctx& ctx);
  void play_preview(quorvane::Ctx& ctx);

  ShopList list_;
  script::ResultSlot<Action> result_;
  std::filesystem::path preview_parent_;
  // Row numbers in list order; the bulk row, when there is one, stays first.
  std::vector<std::uint32_t> order_;
  SortKeys keys_;
  // Every name lower-cased, by row number, for the type-ahead search.
  std::vector<std::string> lowered_;
  std::vector<SortMode> modes_;
  std::size_t sort_index_ = 0;
  std::optional<std::size_t> cursor_;
  std::string search_text_;
  std::optional<double> search_time_;
  // The name sound due: when, and the library key of the pack's "name" file.
  struct PendingName {
    double due;
    std::string key;
  };
  std::optional<PendingName> pending_name_;
  std::optional<quorvane::audio::VoiceHandle> name_voice_;
  std::optional<task::Receiver<PreviewResult>> preview_rx_;
  // A fetched preview being decoded, played once it is.
  std::optional<std::string> pending_preview_;
  std::optional<quorvane::audio::VoiceHandle> preview_voice_;
  bool done_ = false;
};

}  // namespace kelmoran::flow::shop
