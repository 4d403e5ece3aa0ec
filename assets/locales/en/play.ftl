# Playing a pack from the menus.

# A run saved for later belongs to another pack than the current one.
kill-save = You have a saved game of { $pack } at level { $level }. Playing now deletes it. Delete the saved game and play?
# The current pack cannot be loaded.
pack-missing = The pack { $pack } cannot be loaded. It may be missing or damaged. Choose another pack or install it again.
# Save and quit stored the run.
saved = Game saved. Play this pack again to continue from this level.
# The first pack won unlocks save and quit.
save-feature = You have unlocked save and quit. While playing, press S, or choose Save and quit in the pause menu, to keep your progress and continue later from the same level.
# The victory's gift of safeguards.
pack-safeguards = { $count ->
    [one] Pack completed! You get { $count } safeguard.
   *[other] Pack completed! You get { $count } safeguards.
}
