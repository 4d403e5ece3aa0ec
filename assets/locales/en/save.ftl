# The player's save file.

# Spoken once when a save could not be written anywhere; { $error } is the system's reason.
save-write-error = Your progress could not be saved: { $error }. The game keeps it and will try again at the next change.
# Spoken once when the progress is too large to be saved; the last save is kept. { $megabytes } is the most a save may hold.
save-too-large = Your progress could not be saved: it would be larger than { $megabytes ->
    [one] one megabyte
   *[other] { $megabytes } megabytes
}, the most a save may hold. The game keeps it and will try again at the next change.
# Spoken once when saves go to the fallback folder because the packs folder cannot be written; { $folder } is where they went.
save-fallback = Your progress could not be saved in the packs folder, so it was saved in { $folder }. The game finds it there at the next start.
# Spoken at start when no copy of the save could be read; { $name } is the file it was moved to.
save-corrupt = Your save file is damaged and could not be read. It was kept as { $name } in the packs folder, and a new game begins.
# Spoken at start when the save could not be read but another copy of it loaded (the backup, say); { $name } is the file the damaged save was moved to.
save-corrupt-restored = Your save file is damaged and could not be read. It was kept as { $name } in the packs folder, and your progress was loaded from another copy of it, which may be older.
