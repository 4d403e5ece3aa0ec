# The settings menu and its sub-flows: speech, language, moving the save and the packs folder.

settings-menu = Settings
m-import = Import a save from the clipboard
m-export = Export your save to the clipboard
m-rate = Speech rate and voice
m-key-layout = Key layout
m-score = Read the accuracy of each answer
m-interrupt = Speech interrupts itself
m-volume = Music volume
m-lang = Language
# { $path } is the packs folder, which also holds the save.
m-dir = Packs folder: { $path }. Choose to move it

# The speech rate and voice screen.
rating = Speech rate and voice. Left and Right change the rate, Up and Down the voice, Enter or Escape keep them.
# Said at the new rate each time it changes.
new-rate = This is the new speech rate.
# Said before the speech server is asked for its voices, which takes it a few seconds.
voices-listing = Asking your speech engine for its voices. This takes a few seconds.
# Up or Down before the speech engine's voices have come: they are still on their way.
voices-coming = The voices are still coming from your speech engine.
# Up or Down when the speech engine offers no other voice to choose.
voices-none = Your speech engine has no other voice to choose.

exported = Your save is on the clipboard. Paste it into the import of another copy of the game to move your progress there.
# Nothing was put on the clipboard. { $megabytes } is the most the clipboard carries; { $folder } is the packs folder, which holds the save file.
export-too-large = Your save is too large for the clipboard, which carries at most { $megabytes ->
    [one] one megabyte
   *[other] { $megabytes } megabytes
}. Nothing was put on it. Your save is the file save.kelmoran in your packs folder, { $folder }: copy that file to move your progress.
# { $time } is a spoken duration such as "40 minutes".
wait-data = You lost kelmcoins less than an hour ago. You can import a save in { $time }.
import-question = Replace your progress with the save on the clipboard? Your current progress is kept in the backup file.
# Said when another program is slow to send what the clipboard holds.
clipboard-waiting = Waiting for the program that holds the clipboard to send its text. Escape stops waiting.
# The import refusals, each with its reason.
import-error = The clipboard does not hold a save of this game. Nothing was changed.
# { $megabytes } is the most an import takes.
import-too-large = The text on the clipboard is larger than a save can be: more than { $megabytes ->
    [one] one megabyte
   *[other] { $megabytes } megabytes
}. Nothing was changed.
import-damaged = The save on the clipboard is damaged: it is incomplete or was modified. Nothing was changed.

# The title of the system's folder picker.
select-new-path = Choose the new packs folder
