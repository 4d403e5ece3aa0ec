# The manual item, when the manual cannot be shown.

manual-missing = The manual is missing from the game's files.
# { $path } is where the page should have been written; { $error } is the system's reason.
manual-write-failed = The manual could not be written to { $path }: { $error }
# { $path } is the page, written but not opened: the player can open it by hand.
manual-open-failed = The manual could not be opened. It was written to { $path }
