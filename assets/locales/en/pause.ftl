# The pause menu, opened over a paused level.

pause-menu = Paused.
p-resume = Continue
p-stats = Statistics
p-save = Save and quit
p-quit = Quit
p-back = Back

# The statistics of the run, as they stood when the pause began.
p-stats-menu = Statistics.
# { $score }: points of every answer of the run.
p-stat-score = Score: { $score } points.
# { $amount }: what the run would pay as cash now.
p-stat-cash = Cash earned so far: { $amount } kelmcoins.
p-stat-level = Level { $level } of { $total }.
p-stat-guards = { $count ->
    [one] { $count } safeguard left.
   *[other] { $count } safeguards left.
}
# { $time } is a spoken duration, such as "1 minute, 5 seconds".
p-stat-time = Time played: { $time }.
p-stat-accuracy = Accuracy in this level: { $percent } percent.
p-stat-points = Mean points per answer in this level: { $points }.
p-stat-progress = Beat { $current } of { $total } in this level.
p-stat-volume = Music volume: { $percent } percent.
