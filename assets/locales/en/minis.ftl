# The mini-games: their menu, buying, credits and the games themselves.

# The menu title, then a hint that F1 reads a game's rules.
s-games = Mini-games.
tut-hint = Press F1 on a game to hear its rules.
mini-slot = Slot machine
mini-memory = Memory
mini-code = Code cracking
mini-highlow = High-low
mini-double = Double or nothing
mini-dice = Dice
unlocked = unlocked
cost = price
# Not enough cash to buy a game; { $price } is its price, { $coins } the cash held.
nogame = This game costs { $price } kelmcoins and you have { $coins }. Win some more and come back.
# { $game } is the game's name.
buygame = Buy { $game } for { $price } kelmcoins? It stays yours for good.
tut-question = Do you want to hear the rules of { $game }?
# { $count } is the credit cost of one play.
freeplay = Your first play is free! After this one, each play costs { $count ->
    [one] { $count } mission credit
   *[other] { $count } mission credits
}.
credits-please = This game costs { $count ->
    [one] { $count } mission credit
   *[other] { $count } mission credits
} a play.
# { $count } is the number of credits held.
credits-sorry = Sorry, you only have { $count ->
    [one] { $count } mission credit
   *[other] { $count } mission credits
}. Complete missions to earn more.
thanks = Thank you! Good luck.
mini-needs-actions = This game needs a pack with at least two action sounds. Choose another pack first.

# The stake chooser; { $amount } is the lowest stake.
bet = Your stake
ok = OK
no-game-cash = You need at least { $amount } kelmcoins to play this game.

# Rules of each game, read line by line.
tut-slot = The slot machine has three reels, and each reel stops on one of your pack's action sounds.
    Choose your stake with the left and right arrows, then press Enter on OK.
    Three equal sounds pay back your stake and 80 to 100 percent more.
    Two equal sounds give your stake back.
    Three different sounds lose your stake and up to 60 percent more.
    Beware the special sound after a pair: it costs you a part of your cash.
tut-memory = Memory: the game plays a sequence of your pack's action sounds.
    Repeat it with the action keys, in the same order.
    Each turn adds one sound. Wait more than four seconds, or press a wrong key, and the game ends.
    You win 150 kelmcoins for each sound of the longest sequence you repeated.
tut-code = Code cracking: a hidden code of actions opens the safe.
    Press the action keys to find it. A right key plays its sound, a wrong one sends you back to the start of the code.
    Every action of your pack is in the code at least once.
    Each code cracked opens a longer one. The ticking tells you the time is running out.
    Press Q to stop. At the end you may win safeguards.
tut-highlow = High-low: choose your stake, then hear a card.
    Guess whether the next card is higher or lower. Suits do not count.
    Each right guess adds your stake to the pot; an equal card changes nothing.
    From the second card on you may collect the pot. A wrong guess loses it.
tut-double = Double or nothing: bet all your cash on the toss of a coin.
    Win and your cash is doubled. Lose and it is all gone.
    You need at least 5000 kelmcoins to play.
tut-dice = Dice: the pot starts at 5000 kelmcoins, and you roll until the dice decide.
    A 2 or a 4 multiplies the pot, a 3 or a 5 divides it.
    A 6 pays you the pot. A 1 loses it.

# Dice; { $operation } is dice-mult or dice-div, { $factor } the face, { $total } the new pot.
dice-mult = multiplied
dice-div = divided
dice-yb = The pot is { $operation } by { $factor }: it now holds { $total } kelmcoins.
dice-lose = A one! The pot of { $amount } kelmcoins is lost.
dice-win = A six! You win the pot of { $amount } kelmcoins.

# Double or nothing; { $amount } is the whole cash.
doublecash = You need at least 5000 kelmcoins to play double or nothing.
double-question = Bet all your { $amount } kelmcoins on one coin toss?

# High-low. { $card } is the current card, { $bet } the pot.
highlow-welcome = Welcome to high-low!
next-card = The card is { $card }. The pot holds { $bet } kelmcoins. Will the next card be higher or lower?
card = { $rank } of { $suit }
card-ace = ace
card-jack = jack
card-queen = queen
card-king = king
suit-spades = spades
suit-hearts = hearts
suit-diamonds = diamonds
suit-clubs = clubs
higher = Higher
lower = Lower
collect = Collect the pot

# Code cracking; { $level } the level, { $count } the length of the code.
level = Level { $level }.
code = The code has { $count ->
    [one] { $count } action
   *[other] { $count } actions
}. Go!
# { $codes } codes cracked with { $actions } action sounds.
codescracked = You cracked { $codes ->
    [one] { $codes } code
   *[other] { $codes } codes
} with { $actions } actions.

# Memory; { $count } is the length of the longest sequence repeated.
memory-sounds = You remembered { $count ->
    [one] { $count } sound
   *[other] { $count } sounds
}.
