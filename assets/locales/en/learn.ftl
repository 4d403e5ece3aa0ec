# Learning a pack's sounds.

# The key layouts, as the tutorial and the settings name them.
layout-mk1 = Space, Tab, Enter, Backspace and the four arrows
layout-mk2 = D, E, F, R, I, K, L and J

# The tutorial of the current pack; { $count } is its number of action sounds, { $layout } the key layout.
m-actions = Learn to play. This pack has { $count ->
    [one] { $count } action sound
   *[other] { $count } action sounds
}. Your keys: { $layout }. Press a key to hear its action, hold Shift to hear the answer instead, and full stop for the rest sound. Q or Escape goes back.
# The tutorial of a two-player game's pack { $pack }.
t-learn-pack = Learn the pack { $pack }. It has { $count ->
    [one] { $count } action sound
   *[other] { $count } action sounds
}. Your keys: { $layout }. Press a key to hear its action, hold Shift to hear the answer instead, and full stop for the rest sound. Control and Enter when you are ready to play; Q or Escape leaves.
