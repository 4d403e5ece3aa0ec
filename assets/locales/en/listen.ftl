# Listening to the music of the current pack's levels; { $count } is how many are unlocked.
m-listen = Listen to the levels' music, { $count ->
    [one] { $count } level unlocked
   *[other] { $count } levels unlocked
}. Down and Up move between levels; Left or Escape goes back.
