# Rhythm play: the level screen.

# A level finished with a mean accuracy of 95 or more and no safeguard used; it earns a safeguard.
perfect-level = Nível { $level } perfeito! { $percent } por cento de precisão. Você ganhou um escudo.
# The pause screen opened; Enter or Escape continues, Q quits, S saves and quits.
game-paused = Em pausa. Enter para continuar, Q para sair, S para salvar e sair.
