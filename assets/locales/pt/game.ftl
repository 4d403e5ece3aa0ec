# Rhythm play: the level screen.

# A level finished with a mean accuracy of 95 or more and no safeguard used; it earns a safeguard.
perfect-level = Nível { $level } perfeito! { $percent } por cento de precisão. Você ganhou um salva-vidas.
