# Why a two-player name was refused.
t-name-empty = Please type a name.
t-name-weird = That name has no letters or numbers, or too many accent marks in a row. Please try another.
t-name-short = That name is too short. Use at least 2 characters.
t-name-long = That name is too long. Use at most 20 characters.
