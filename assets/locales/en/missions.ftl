# Missions: open-ended goals that follow the statistics.

# A mission went up; { $level } is the level reached, { $mission } the mission's title,
# { $credits } the mission credits the player now has.
mission-next = { $mission } mission reached level { $level }! You now have { $credits ->
    [one] { $credits } mission credit
   *[other] { $credits } mission credits
}.

mission-title-runs = Regular
mission-title-games = Player
mission-title-levels = Climber
mission-title-wins = Champion
mission-title-fails = Never give up
mission-title-cash = Fortune
mission-title-time = Marathon
mission-title-taps = Tapper

# Progress lines: { $level } is the mission's level, { $current } the counter, { $target } the next goal.
mission-progress-runs = level { $level }, { $current } of { $target } game starts
mission-progress-games = level { $level }, { $current } of { $target } packs played
mission-progress-levels = level { $level }, { $current } of { $target } levels passed
mission-progress-wins = level { $level }, { $current } of { $target } packs completed
mission-progress-fails = level { $level }, { $current } of { $target } failed runs
mission-progress-cash = level { $level }, { $current } of { $target } kelmcoins won
# Here { $current } and { $target } are spoken lengths of time.
mission-progress-time = level { $level }, { $current } of { $target } played
mission-progress-taps = level { $level }, { $current } of { $target } keys pressed in time
