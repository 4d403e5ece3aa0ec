# Rhythm play: the level screen.

# A level finished with a mean accuracy of 95 or more and no safeguard used; it earns a safeguard.
perfect-level = ¡Nivel { $level } perfecto! { $percent } por ciento de precisión. Ganaste un salvavidas.
