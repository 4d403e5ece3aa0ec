# Cash, safeguards and achievements.

# Cash won or lost; { $amount } is the change, { $total } the balance after it.
youwin = You win { $amount } kelmcoins! You now have { $total }.
youlose = You lose { $amount } kelmcoins. You now have { $total }.
# Safeguards granted; { $count } is how many.
safeget = { $count ->
    [one] You got a safeguard! It saves you from one wrong or missed answer.
   *[other] You got { $count } safeguards! Each saves you from one wrong or missed answer.
}
# A new achievement; { $name } is its name.
newach = New achievement: { $name }!

# Achievement names and descriptions.
ach-name-intro = Welcome aboard
ach-text-intro = You started Kelmoran for the first time. Listen, press, and keep the beat.
ach-name-fw = Golden boot
ach-text-fw = Your team scored five goals in the penalty shoot-out.
ach-name-fl = Butterfingers
ach-text-fl = The computer's team scored five goals in the penalty shoot-out.
ach-name-idle = Coffee break
ach-text-idle = You left the game paused for a whole minute.
ach-name-dl = Double trouble
ach-text-dl = You lost everything at double or nothing.
ach-name-dw = Doubled up
ach-text-dw = You doubled your cash at double or nothing.
ach-name-w1 = First victory
ach-text-w1 = You completed your first pack. Save and quit is now available while playing.
ach-name-w5 = Five packs
ach-text-w5 = You completed five packs.
ach-name-w10 = Ten packs
ach-text-w10 = You completed ten packs.
ach-name-w25 = Twenty-five packs
ach-text-w25 = You completed twenty-five packs.
ach-name-w50 = Fifty packs
ach-text-w50 = You completed fifty packs. A true master of rhythm.
ach-name-usepinky = Untouchable
ach-text-usepinky = You completed a pack without using a single safeguard.
ach-name-lactions = False start
ach-text-lactions = You failed on the very first level.
ach-name-fingr = Nimble fingers
ach-text-fingr = Your timing kept getting better through a whole run.
ach-name-bulk = Collector
ach-text-bulk = You downloaded every pack in the shop at once.
ach-name-slotwin = Jackpot
ach-text-slotwin = Three of a kind on the slot machine.
ach-name-frust = So close
ach-text-frust = A pair on the slot machine: your stake came back.
ach-name-catslots = Cat among the slots
ach-text-catslots = All three reels of the slot machine came up different.
ach-name-robber = Safecracker
ach-text-robber = You cracked three codes or more in the code game.
ach-name-pongfire = On fire
ach-text-pongfire = More than twenty-five hits in the reaction game.
ach-name-pongfail = Asleep at the wheel
ach-text-pongfail = Not a single hit in the reaction game.
ach-name-faillast = So near, so far
ach-text-faillast = You failed on the last level of a pack.
ach-name-spoiledBrat = Spoiled
ach-text-spoiledBrat = You peeked at the list of achievements still to earn.

# How to earn each achievement, read from the achievements menu's hint list.
ach-hint-fw = Score five goals in the penalty shoot-out.
ach-hint-fl = Let the computer's team score five goals in the penalty shoot-out.
ach-hint-idle = Leave a level paused for a whole minute.
ach-hint-dl = Lose everything at double or nothing.
ach-hint-dw = Double your cash at double or nothing.
ach-hint-w1 = Complete a pack.
ach-hint-w5 = Complete five packs.
ach-hint-w10 = Complete ten packs.
ach-hint-w25 = Complete twenty-five packs.
ach-hint-w50 = Complete fifty packs.
ach-hint-usepinky = Complete a pack without using a single safeguard.
ach-hint-lactions = Fail on the very first level.
ach-hint-fingr = Keep your timing getting better through a whole run.
ach-hint-bulk = Download every pack of the shop in one go.
ach-hint-intro = Start Kelmoran for the first time.
ach-hint-slotwin = Get three of a kind on the slot machine.
ach-hint-frust = Get a pair on the slot machine.
ach-hint-catslots = Get three different reels on the slot machine.
ach-hint-robber = Crack three codes or more in the code game.
ach-hint-pongfire = Make more than twenty-five hits in the reaction game.
ach-hint-pongfail = End the reaction game without a single hit.
ach-hint-faillast = Fail on the last level of a pack.

# The achievements menu.
ach-menu = Achievements
m-ach-spoilers = Hints for the achievements still to earn
noach = You have no achievements yet. Play, and they will come.

# The statistics; each { $count } is a counter, { $time } a spoken length of time.
stats-menu-intro = Statistics
s-mission-credits = Mission credits: { $count }
s-runs = Times the game was started: { $count }
s-total-games = Packs played: { $count }
s-total-levels = Levels passed: { $count }
s-total-wins = Packs completed: { $count }
s-total-safeguards = Safeguards used: { $count }
s-total-fails = Levels failed: { $count }
s-total-actions = Actions answered: { $count }
s-total-cash = Kelmcoins won: { $count }
s-total-downloads = Packs downloaded: { $count }
s-total-time = Time played: { $time }
s-total-taps = Keys pressed in time: { $count }

# The missions' progress.
missions-menu = Missions

# Buying safeguards. { $price } is the price of one, { $coins } the player's kelmcoins, { $max } the most they can buy.
m-safe-select = Buy safeguards
safequestion = How many safeguards? One costs { $price } kelmcoins; you have { $coins }, enough for { $max }
no-guard-cash = A safeguard costs { $price } kelmcoins and you have { $coins }. Win some kelmcoins first.
