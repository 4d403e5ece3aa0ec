# The player's save file.

# Spoken once when a save could not be written anywhere; { $error } is the system's reason.
save-write-error = Your progress could not be saved: { $error }. The game keeps it and will try again at the next change.
# Spoken at start when no copy of the save could be read; { $name } is the file it was moved to.
save-corrupt = Your save file is damaged and could not be read. It was kept as { $name } in the packs folder, and a new game begins.
