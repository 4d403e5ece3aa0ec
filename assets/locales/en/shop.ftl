# The pack shop and the owned-pack view.

# On opening: { $count } packs listed, then the keys ({ $instructions }).
browse-ready = { $count ->
    [one] One pack.
   *[other] { $count } packs.
} { $instructions }
m-shop-instructions = Arrows move through the packs, letters find one by name, Left and Right change the order. Tab plays a preview, Space marks packs to download together, Enter chooses, Escape leaves.
m-browse-instructions = Arrows move through your packs, letters find one by name, Left and Right change the order. Tab plays a preview, Enter makes the pack current, Escape leaves.
# The first row of the shop; { $count } packs can be downloaded.
m-shop-download-all = Download all, { $count ->
    [one] one pack
   *[other] { $count } packs
}

# One row, after the pack's name.
pack-levels = { $count ->
    [one] 1 level.
   *[other] { $count } levels.
}
pack-update = A new version can be downloaded.
pack-not-downloaded = Not downloaded yet.
pack-cost = Costs { $price } kelmcoins.
# { $rating } is written with two decimals.
pack-rating1-user = Rated { $rating } by one player.
pack-rating = Rated { $rating } by { $votes ->
    [one] { $votes } player
   *[other] { $votes } players
}.
pack-no-rating = Not rated yet.
your-rating = Your rating: { $rating ->
    [one] { $rating } star
   *[other] { $rating } stars
}.
your-rating-none = You have not rated it.

# The sort orders, spoken as tabs.
sort-by-name = By name
sort-by-your-rating = By your rating
sort-by-uncompleted = Unfinished first
sort-by-rating = By rating

# Buying; { $price } in kelmcoins.
packno = This pack costs { $price } kelmcoins. You do not have enough.
packprice = Buy this pack for { $price } kelmcoins?
pack-downloaded-buy = The pack is downloaded. Buy it for { $price } kelmcoins to play it?
