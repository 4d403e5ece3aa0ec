# Speech.

# Said when the player steps to a voice in the voice list, right before the voice's name,
# in that voice.
new-voice = New voice:{" "}
