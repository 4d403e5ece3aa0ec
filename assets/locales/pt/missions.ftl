# Missões: metas abertas que acompanham as estatísticas.

# Uma missão subiu; { $level } é o nível alcançado, { $mission } o título da missão,
# { $credits } os créditos de missão que o jogador tem agora.
mission-next = A missão { $mission } chegou ao nível { $level }! Agora você tem { $credits ->
    [one] { $credits } crédito de missão
   *[other] { $credits } créditos de missão
}.

mission-title-runs = Frequentador
mission-title-games = Jogador
mission-title-levels = Escalador
mission-title-wins = Campeão
mission-title-fails = Nunca desista
mission-title-cash = Fortuna
mission-title-time = Maratona
mission-title-taps = Batucador

# Linhas de progresso: { $level } é o nível da missão, { $current } o contador, { $target } a próxima meta.
mission-progress-runs = nível { $level }, { $current } de { $target } inícios do jogo
mission-progress-games = nível { $level }, { $current } de { $target } pacotes jogados
mission-progress-levels = nível { $level }, { $current } de { $target } níveis passados
mission-progress-wins = nível { $level }, { $current } de { $target } pacotes completados
mission-progress-fails = nível { $level }, { $current } de { $target } partidas perdidas
mission-progress-cash = nível { $level }, { $current } de { $target } kelmcoins ganhos
# Aqui { $current } e { $target } são durações faladas.
mission-progress-time = nível { $level }, { $current } de { $target } jogados
mission-progress-taps = nível { $level }, { $current } de { $target } teclas apertadas no tempo
