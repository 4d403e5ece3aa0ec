# Rhythm play: the level screen.

# A level finished with a mean accuracy of 95 or more and no safeguard used; it earns a safeguard.
perfect-level = Perfect level { $level }! { $percent } percent accuracy. You earned a safeguard.
