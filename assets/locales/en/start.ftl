# Start-up, the first run, the main menu, the manual, the change list and pack downloads.

# The first run.
read-manual-question = Welcome to Kelmoran! Would you like to open the manual in your browser?
intro = Kelmoran is a rhythm game you play by ear.
    On every beat you hear one of the pack's action sounds. Answer with that sound's key, in time with the beat.
    The closer you are to the middle between two beats, the more you score.
    A wrong or missing answer uses a safeguard, or fails the level when you have none.
    Levels pay cash. Missions and achievements reward your progress.
intro-question = Would you like a short explanation of the keys?
intro-tut = In menus, move with the up and down arrows and choose with Enter. Escape goes back.
    Page Up and Page Down change the music volume anywhere.
    In a level, the first key layout answers with Space, Tab, Enter, Backspace and the four arrows.
    P or Escape pauses the level. V tells the level, T the time played, C the score and G your safeguards.
    Choose Start in the main menu to play.

# Before the main menu, and when a level finds no action sound of the pack that plays.
pack-error = The pack cannot be played: it is missing or damaged.
# Also the shop's word when it has nothing to list.
nopacks = No packs are available.
found-old-save = A save of an older version of Kelmoran was found. It cannot be loaded, so you get 100000 kelmcoins instead.

# The two-player introduction; lines are read one by one.
t-promo = New: play together online!
    Two players take turns on the same pack, level by level, and each hears the other's game.
    Open the two-player menu from the main menu to host a game or join one.
t-one-game-available = One two-player game is waiting for a partner.
# { $count } open games.
t-games-available = { $count } two-player games are waiting for partners.

# The main menu.
mainmenu = Main menu
m-start = Start
m-together = Play together
m-together-one = Play together, 1 game open
m-together-many = Play together, { $count } games open
m-readme = Manual
# { $latest } is the newest version, { $current } the running one.
new-update = Update available: version { $latest }, you have { $current }
m-rev = Reverse start
m-safeguards = Buy safeguards, { $count ->
    [one] you have { $count }
   *[other] you have { $count }
}
m-learn = Learn to play
m-ach = Achievements
m-stats = Statistics
m-missions = Missions
m-edit = Pack editor
m-games = Mini-games
m-browse = Pack shop, { $coins } kelmcoins
m-browse-unlocked = Your packs
m-unlocked = Listen to unlocked levels, { $count ->
    [one] { $count } level
   *[other] { $count } levels
}
m-rate-pack = Rate this pack
m-settings = Settings
m-changes = What's new

# The update choice when no browser could be opened; { $url } is the download page.
update-open-failed-copied = The download page could not be opened. Its address was copied to the clipboard: { $url }
update-open-failed = The download page could not be opened. Its address is { $url }

# The list of changes.
changes-menu = What's new

# Downloading packs; { $current } of { $total }.
downloading-pack = Downloading pack { $current } of { $total }.
extracting = Installing.
# { $error } is the server's or the system's reason.
download-error = The pack could not be downloaded: { $error }
