# The pack editor: the files a pack folder needs, each named by role.

missing-files = This folder cannot be opened: these required files are missing.
missing-optional = These optional files are missing. The pack works without them, but it is better with them.
pack-file-a1 = action sound 1, played on a beat; the player answers with its key
pack-file-a2 = action sound 2
pack-file-a3 = action sound 3
pack-file-a4 = action sound 4
pack-file-a5 = action sound 5
pack-file-a6 = action sound 6
pack-file-a7 = action sound 7
pack-file-a8 = action sound 8
pack-file-a9 = action sound 9
pack-file-o2 = answer sound of action 2, played when the player presses its key
pack-file-o3 = answer sound of action 3
pack-file-o4 = answer sound of action 4
pack-file-o5 = answer sound of action 5
pack-file-o6 = answer sound of action 6
pack-file-o7 = answer sound of action 7
pack-file-o8 = answer sound of action 8
pack-file-o9 = answer sound of action 9
pack-file-1music = music of level 1
pack-file-2music = music of level 2
pack-file-3music = music of level 3
pack-file-fail = played when a level is failed
pack-file-name = a recording of the pack's name
pack-file-loop = a piece of the pack's music that can loop
pack-file-select = played when the pack is chosen
pack-file-win = played when a level is won
pack-file-boot = played when the player switches to this pack
pack-file-credits = the pack's credits, played when the pack is completed
pack-file-nlevel = played before each new level
pack-file-pre1 = intro played before level 1; pre2, pre3 and so on for the other levels

# The editor's menu and recording.
select-pack = Choose the folder of your pack
m-select-edit = Pack editor
m-pack-tut = How the editor works
play-pack = Play this pack
m-upload = Upload this pack to the server
start-over = Record every level from the start
# { $level } is the first level not recorded yet.
cont-pack = Continue recording from level { $level }
packtut = The pack editor turns a folder of sounds into a pack. Choose a recording item, then listen to the level's music and press Space on every beat. After ten presses the level's beat is known: a beep marks it. Press Enter to keep it and go on to the next level, Space to tap the level again, or Escape to stop. What you recorded is written to bpm.txt in the folder when you stop. Play this pack tries it at once; upload sends it to the server.
# { $error } is the folder or the system's reason.
folder-error = That did not work for this folder: { $error }. Nothing was changed.
upload-success = Your pack was uploaded. Thank you!
upload-error = The pack could not be uploaded: { $error }
upload-too-large = The pack could not be uploaded: it is larger than a pack may be, or holds too many files.
