# Spoken menus.

yes = Yes
no = No

# The language choice lists each language by its own name, so a player can find theirs in any
# interface language.
lang-name-1 = English
lang-name-2 = Español
lang-name-3 = Português

# Items many menus share.
m-back = Back
buy = Buy
