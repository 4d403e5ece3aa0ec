# The reaction game, the two-second timing game, the penalty shoot-out and the case game.
mini-react = Reaction
mini-gogame = Two seconds
mini-football = Penalty shoot-out
mini-chance = Case game

tut-react = Reaction: after three beeps the music starts and your pack's action sounds come one at a time.
    Answer each sound with its action key before the time runs out. Halfway through the time the sound plays again, a little higher.
    Each key you press shortens the time for the next sounds, and each right key speeds up the music.
    A wrong key is a miss. A key pressed too late, or no key at all, ends the game.
    You win 60 kelmcoins for each hit, less 70 for each miss.
tut-gogame = Two seconds: a beep starts the clock. Press Space exactly two seconds later.
    A second, higher beep sounds halfway.
    A press within 20 milliseconds before or 25 after the mark scores points; the closer, the more.
    A press within 6 milliseconds after the mark scores 2000 points and gives you an extra turn.
    Good presses in a row build a combo that multiplies your points. An early or late press ends it.
    You play five turns and win half your score in kelmcoins.
tut-football = Penalty shoot-out: your team and the computer's team take turns at penalties until one side scores five goals.
    When you shoot, choose where with the left and right arrows and press Enter. The ball starts in the centre.
    When you keep goal, choose where to dive the same way. Guess the shooter's side and you save the penalty.
    Each penalty you save earns you a safeguard. Escape ends the match.
tut-chance = Case game: twenty-five cases hide prizes of kelmcoins and safeguards.
    First choose a case to keep. Then open the other cases one at a time; each prize you open is out of play.
    From time to time the banker offers to buy your case. Accept, and you take the offer and the game ends.
    Refuse every offer and, after twenty-three cases, your own case opens and its prize is yours.
    In the case menu, the first items list the prizes still in play.

# Reaction; { $hits } right keys, { $misses } wrong keys.
pongend = Game over! { $hits ->
    [one] { $hits } hit
   *[other] { $hits } hits
} and { $misses ->
    [one] { $misses } miss
   *[other] { $misses } misses
}.

# Two seconds. { $seconds } is the time of the press, { $points } the points of the turn,
# { $turns } the turns still to play.
go-intro = Two seconds! After the beep, press Space exactly two seconds later.
    A second, higher beep sounds halfway. You have five turns.
go-exact = Exact! 2000 points and an extra turn.
go-ok = { $seconds } seconds: { $points } points. { $turns ->
    [0] That was the last turn.
    [one] { $turns } turn left.
   *[other] { $turns } turns left.
}
go-early = Too early: { $seconds } seconds. { $turns ->
    [0] That was the last turn.
    [one] { $turns } turn left.
   *[other] { $turns } turns left.
}
go-late = Too late! { $turns ->
    [0] That was the last turn.
    [one] { $turns } turn left.
   *[other] { $turns } turns left.
}
# { $combo } good presses in a row, { $points } the bonus they add.
combo = Combo of { $combo }! { $points } bonus points.
go-over = Game over! You scored { $score } points in { $turns } turns.

# The case game. The kinds of prize:
prize-kind-b = kelmcoins
prize-kind-s = safeguards
remaining = still in play
# { $amount } of { $kind } (prize-kind-b or prize-kind-s).
still-get = You can still win { $amount } { $kind }.
# { $amount } is the banker's offer, { $prize } a gift from the list below.
bank-offer = The banker offers you { $amount } kelmcoins and { $prize } for your case. Deal?
prize-1 = a rubber duck
prize-2 = a used toothbrush
prize-3 = a box of old buttons
prize-4 = a signed photo of the banker
prize-5 = a sock without its pair
prize-6 = a broken umbrella
prize-7 = a mission credit
prize-8 = a jar of air
prize-9 = a kiss on the cheek
prize-10 = a cup of cold coffee
credit-prize = And the mission credit is real: it is yours!
