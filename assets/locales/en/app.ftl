# The game as a whole.

# The language's name in itself, as the language menu lists it.
locale-name = English
window-title = Kelmoran
