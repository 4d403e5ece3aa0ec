# The text prompt and the line reader.

text-deleted = deleted
text-empty = blank
text-space = space
clipboard-error = Clipboard error: { $error }

# Asked when Escape is pressed while a tutorial or help text is being read.
leave-tutorial = Leave the tutorial?
leave-tutorial-yes = Yes, leave
leave-tutorial-no = No, keep reading
